#!/usr/bin/env bash
# Runs a fixed walk of page requests through `quillmark call` on a fresh
# database, every page and action in turn (lists, forms, saves, moves,
# deletes, refusals), and prints what each call printed, its exit code,
# and the site's tables after the walk. Two builds' transcripts compared
# with diff show whether a change moved a byte of what the pages print
# or store.
#
#   bash scripts/record-calls.sh QUILLMARK_BIN DB_URL
#
# DB_URL names an empty database: sqlite:PATH (a file that does not exist
# yet) or postgresql://... (an empty database).
set -uo pipefail
bin="$1"
db="$2"
export_dir="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-calls.XXXXXX")"
trap 'rm -rf "$export_dir"' EXIT

"$bin" init --db "$db" --demo >/dev/null
admin=(--session 'userid=1&userpower=9')

call() {
  echo "== call $*"
  "$bin" call "$@" --db "$db" --org 'Example Daily' 2>&1
  echo "== exit $?"
}

# The system administrator the pages act as, created through the page itself.
call adminset --session 'userid=0&userpower=9' --query 'act=savenew' \
  --form 'T1=secret-one&T2=张伟&T4=9&branch=0&T5=Zhang&T6=1&T7=2&T8=3&T9=z@example.com&T10=1&T11=m'
call adminset "${admin[@]}"
call adminset "${admin[@]}" --query 'act=addnew'
call adminset "${admin[@]}" --query 'act=savenew' \
  --form 'T1=pw-two&T2=李四&T4=5&branch=1&T5=Li&T6=&T7=&T8=&T9=&T10=&T11='
call adminset "${admin[@]}" --query 'act=savenew' --form 'T1=pw&T2=李四&T4=5&branch=1'
call adminset "${admin[@]}" --query 'act=savenew' --form 'T1=pw&T2=王五&T4=abc&branch=1'
call adminset "${admin[@]}" --query 'act=edit&id=2'
call adminset "${admin[@]}" --query 'act=save&id=2' \
  --form 'T2=李四&T3=&T4=6&branch=2&T5=Li Si&T6=9&T7=&T8=&T9=&T10=&T11='
call adminset "${admin[@]}" --query 'act=save&id=99' --form 'T2=x&T3=&T4=1&branch=0'
call adminset "${admin[@]}" --query 'act=del&id=2'
call adminset "${admin[@]}" --query 'act=del&id=1'
call adminset --session 'userid=1&userpower=5'
call Userset "${admin[@]}"
call Userset "${admin[@]}" --query 'act=save' \
  --form 'T2=张伟&T3=new-secret&T4=9&T5=Zhang Wei&T6=&T7=&T8=&T9=&T10=&T11='
call Userset --session 'userid=abc&userpower=9'

call ClassSet "${admin[@]}"
call ClassSet "${admin[@]}" --query 'act=edit&id=3'
call ClassSet "${admin[@]}" --query 'act=save&id=0' \
  --form 'T1=体育&T2=5&C1=ON&branch=0&parent_id=0'
call ClassSet "${admin[@]}" --query 'act=save&id=0' \
  --form 'T1=足球&T2=3&C1=ON&C2=ON&branch=2&parent_id=8'
call ClassSet "${admin[@]}" --query 'act=save&id=3' --form 'T1=图片新闻&T2=11&branch=1&parent_id=5'
call ClassSet "${admin[@]}" --query 'act=save&id=1' --form 'T1=新闻中心&T2=30&C1=ON&branch=0&parent_id=2'
call ClassSet "${admin[@]}" --query 'act=save&id=0' --form 'T1=坏&T2=x&branch=0&parent_id=0'
call ClassSet "${admin[@]}" --query 'act=save&id=0' --form 'T1=孤&T2=1&branch=0&parent_id=404'
call ClassSet "${admin[@]}" --query 'act=del&id=2'
call ClassSet "${admin[@]}" --query 'act=del&id=404'
call ClassSet "${admin[@]}" --query 'act=edit&id=abc'
call ClassSet --session 'userid=2&userpower=1'

"$bin" export --db "$db" --to "$export_dir" >/dev/null
for file in "$export_dir"/*; do
  echo "== table $(basename "$file")"
  cat "$file"
done
# The history as stored, its times left out (they differ run to run).
echo "== history"
"$bin" history --db "$db" --json |
  sed -E 's/"changed_at":"[^"]*"/"changed_at":T/; s/"local_time":"[^"]*"/"local_time":T/;
          s/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}/T/g'
