// The import's CSV: what is written, what is read back, malformed records
// and the text encodings.
#include "tools/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmark/errors.h"

namespace quillmark::tools {
namespace {

// Malformed records are kept too, so a test can look at an error beside the records that follow
// it.
std::vector<CsvRecord> ReadAll(std::string_view text) {
  CsvReader reader(text);
  std::vector<CsvRecord> records;
  CsvRecord record;
  while (reader.Next(record)) records.push_back(record);
  return records;
}

TEST(CsvTest, FieldsAreQuotedOnlyWhereTheyMustBeAndReadBackAsWritten) {
  // A null field is written as nothing and an empty string as a pair of quotes, which keeps the
  // two apart on reading. Comma, quote, CR and LF force quotes; outer spaces do not.
  const std::vector<CsvField> fields = {std::nullopt, "",           "plain",
                                        "a,b",        "say \"hi\"", "two\r\nlines",
                                        "cr\ralone",  " spaced ",   "中文"};
  std::string text;
  AppendCsvRecord(text, fields);
  AppendCsvRecord(text, fields);
  EXPECT_EQ(
      text.substr(0, text.size() / 2),
      ",\"\",plain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",\"cr\ralone\", spaced ,中文\r\n");
  const std::vector<CsvRecord> records = ReadAll(text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fields, fields);
  EXPECT_EQ(records[0].line, 1);
  EXPECT_EQ(records[1].line, 3);  // after the quoted line break
  EXPECT_EQ(records[1].fields, fields);
}

TEST(CsvTest, ByteOrderMarkBareLineFeedsEmptyLinesAndAMissingLastLineEnd) {
  const std::vector<CsvRecord> records = ReadAll(
      "\xEF\xBB\xBF"
      "a,b\n\n1,\r\n\r\n,2");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fields, (std::vector<CsvField>{"a", "b"}));
  EXPECT_EQ(records[1].fields, (std::vector<CsvField>{"1", std::nullopt}));
  EXPECT_EQ(records[1].line, 3);
  EXPECT_EQ(records[2].fields, (std::vector<CsvField>{std::nullopt, "2"}));
  EXPECT_EQ(records[2].line, 5);
}

TEST(CsvTest, AMalformedRecordNamesItsFieldAndReadingGoesOnAtTheNextLine) {
  struct Case {
    std::string text;
    size_t error_field;
    std::vector<CsvField> after;  // the record on the next line; empty: none
  };
  // A quote inside an unquoted field, text after a closing quote, and a quote never closed.
  // error_field counts from 0. The open quote takes in the line break and x,y, so nothing is left
  // to read after it.
  const Case cases[] = {
      {"a,b\"c,d\nx,y\n", 1, {"x", "y"}},
      {"a,\"b\"c,d\nx,y\n", 1, {"x", "y"}},
      {"a,b,\"open\nx,y\n", 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<CsvRecord> records = ReadAll(c.text);
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records[0].error, "");
    EXPECT_EQ(records[0].error_field, c.error_field);
    if (c.after.empty()) {
      EXPECT_EQ(records.size(), 1u);
    } else {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[1].error, "");
      EXPECT_EQ(records[1].fields, c.after);
      EXPECT_EQ(records[1].line, 2);
    }
  }
}

TEST(CsvTest, DecoderTurnsGbkIntoUtf8AndRefusesWhatIsNotText) {
  TextDecoder gbk("gbk");
  EXPECT_EQ(gbk.Decode("\xB0\xEC\xB9\xAB\xCA\xD2 ok"), "办公室 ok");
  EXPECT_EQ(gbk.Decode("\xB0"), std::nullopt);  // cut short
  EXPECT_EQ(gbk.Decode("\xFF\xFF"), std::nullopt);

  TextDecoder utf8("UTF-8");
  EXPECT_EQ(utf8.Decode("办公室"), "办公室");
  // 0xB0 can only continue a UTF-8 character, never start one.
  EXPECT_EQ(utf8.Decode("\xB0\xEC"), std::nullopt);

  EXPECT_THROW(TextDecoder("no-such-encoding"), Error);
}

}  // namespace
}  // namespace quillmark::tools
