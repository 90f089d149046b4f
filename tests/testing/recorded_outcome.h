// An Outcome page object that keeps what a page told it, for the checks.
#ifndef QUILLMARK_TESTS_TESTING_RECORDED_OUTCOME_H_
#define QUILLMARK_TESTS_TESTING_RECORDED_OUTCOME_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/object_context.h"

namespace quillmark::testing {

// Keeps what is reported in public fields that a test reads afterwards. A new ending replaces the
// last one and its messages, while unattached entries pile up in call order.
class RecordedOutcome : public OutcomeObject {
 public:
  void ActionEnded(ActionEnd how, std::span<const std::string> said) override {
    end = how;
    messages.assign(said.begin(), said.end());
  }
  void Unattached(int64_t id, std::string_view name, const Value& parent) override {
    // An entry reads id:name:parent, such as 5:a:null. Null is spelled out because its text would
    // be empty.
    unattached.push_back(std::to_string(id) + ":" + std::string(name) + ":" +
                         (parent.IsNull() ? "null" : parent.ToText()));
  }

  std::optional<ActionEnd> end;
  std::vector<std::string> messages;
  std::vector<std::string> unattached;
};

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TESTING_RECORDED_OUTCOME_H_
