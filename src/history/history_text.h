// The history for people: an entry as one sentence in Chinese, times in the
// site's time zone, and the dates a person types turned into stored times.
#ifndef QUILLMARK_HISTORY_HISTORY_TEXT_H_
#define QUILLMARK_HISTORY_HISTORY_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "history/history_query.h"

namespace quillmark::history {

// Makes `zone` (an IANA name such as "Asia/Shanghai", or "UTC") the time
// zone of this process's local times; false, changing nothing, when the
// system knows no such zone. Call it before any thread starts.
bool UseTimeZone(std::string_view zone);

// A stored time as "YYYY-MM-DD HH:MM" in the local time zone; the text as
// it is when it isn't a stored time.
std::string LocalMinute(std::string_view stored_time);

// The stored time of the start of a local date ("YYYY-MM-DD"), or of the
// given local time ("YYYY-MM-DD HH:MM[:SS]"); nullopt when `text` is no
// such date.
std::optional<std::string> StoredTimeOfLocal(std::string_view text);

// The entry as a sentence, e.g. "张伟 在 2026-12-21 10:32 把栏目「图片新闻」
// 从「单位新闻」移到「新闻中心」". Plain text: the caller escapes it.
std::string Sentence(const Entry& entry);

}  // namespace quillmark::history

#endif  // QUILLMARK_HISTORY_HISTORY_TEXT_H_
