#include "component/page_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillmark/errors.h"
#include "quillmark/object_context.h"
#include "testing/test_support.h"

namespace quillmark {
namespace {

using testing::kExpectedBanner;
using Log = std::vector<std::string>;

// Page objects that note their own destruction.
class LoggedObject : public PageObject {
 public:
  LoggedObject(std::shared_ptr<Log> log, std::string name)
      : log_(std::move(log)), name_(std::move(name)) {}
  ~LoggedObject() override { log_->push_back("~" + name_); }

 private:
  std::shared_ptr<Log> log_;
  std::string name_;
};

class LoggedRequest : public RequestObject {
 public:
  LoggedRequest(std::shared_ptr<Log> log, FormPairs values)
      : log_(std::move(log)), request_(std::move(values), {}) {}
  ~LoggedRequest() override { log_->push_back("~Request"); }
  Value Item(std::string_view key) const override { return request_.Item(key); }

 private:
  std::shared_ptr<Log> log_;
  StaticRequest request_;
};

class LoggedSession : public SessionObject {
 public:
  LoggedSession(std::shared_ptr<Log> log, FormPairs values)
      : log_(std::move(log)), session_(std::move(values)) {}
  ~LoggedSession() override { log_->push_back("~Session"); }
  Value Item(std::string_view key) const override { return session_.Item(key); }

 private:
  std::shared_ptr<Log> log_;
  StaticSession session_;
};

class LoggedResponse : public ResponseObject {
 public:
  LoggedResponse(std::shared_ptr<Log> log, std::shared_ptr<std::string> output)
      : log_(std::move(log)), output_(std::move(output)) {}
  ~LoggedResponse() override { log_->push_back("~Response"); }
  void Write(std::string_view text) override { output_->append(text); }

 private:
  std::shared_ptr<Log> log_;
  std::shared_ptr<std::string> output_;
};

class LoggedOutcome : public OutcomeObject {
 public:
  explicit LoggedOutcome(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~LoggedOutcome() override { log_->push_back("~Outcome"); }
  void ActionEnded(ActionEnd, std::span<const std::string>) override {}
  void Unattached(int64_t, std::string_view, const Value&) override {}

 private:
  std::shared_ptr<Log> log_;
};

class LoggedHistory : public history::HistoryHook {
 public:
  explicit LoggedHistory(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~LoggedHistory() override { log_->push_back("~History"); }
  void BeforeCommit(data::Connection&, const history::Change&) override {}

 private:
  std::shared_ptr<Log> log_;
};

// An object context that makes a fresh object for every Item call and keeps
// none, so the page context holds the only references. Each name can be
// told to throw, give null, or give an object of the wrong kind.
class FakeContext : public ObjectContext {
 public:
  enum class Mode { kNormal, kThrow, kNull, kWrongKind };

  explicit FakeContext(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~FakeContext() override { log_->push_back("~ObjectContext"); }

  std::shared_ptr<PageObject> Item(std::string_view name) override {
    std::string key(name);
    log_->push_back(key);
    Mode mode = modes.count(key) ? modes[key] : Mode::kNormal;
    if (mode == Mode::kThrow) throw Error("no " + key + " here");
    if (mode == Mode::kNull) return nullptr;
    if (mode == Mode::kWrongKind) return std::make_shared<LoggedObject>(log_, key);
    if (key == "Request") return std::make_shared<LoggedRequest>(log_, request);
    if (key == "Session") return std::make_shared<LoggedSession>(log_, session);
    if (key == "Response") return std::make_shared<LoggedResponse>(log_, output);
    if (key == "Outcome") return std::make_shared<LoggedOutcome>(log_);
    if (key == "History") return std::make_shared<LoggedHistory>(log_);
    return std::make_shared<LoggedObject>(log_, key);
  }

  std::map<std::string, Mode> modes;
  FormPairs request{{"act", "edit"}};
  FormPairs session{{"userid", "5"}};
  std::shared_ptr<std::string> output = std::make_shared<std::string>();

 private:
  std::shared_ptr<Log> log_;
};

class PageContextTest : public ::testing::Test {
 protected:
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::shared_ptr<FakeContext> fake_ = std::make_shared<FakeContext>(log_);
};

TEST_F(PageContextTest, BindTakesTheObjectsInOrderAndWritesTheBanner) {
  PageContext context;
  {
    ScopedObjectContext scope(fake_);
    context.Bind();
  }
  EXPECT_EQ(*log_, (Log{"Application", "Server", "Session", "Request", "Response", "Outcome",
                        "History"}));
  EXPECT_EQ(*fake_->output, kExpectedBanner);
  EXPECT_NE(context.outcome(), nullptr);
  EXPECT_NE(context.history(), nullptr);
  EXPECT_EQ(context.Request("act"), Value("edit"));
  EXPECT_EQ(context.Session("userid"), Value("5"));
  EXPECT_TRUE(context.Request("missing").IsEmpty());
}

TEST_F(PageContextTest, ReleaseDropsTheObjectsThenTheContextInOrder) {
  auto context = std::make_unique<PageContext>();
  {
    ScopedObjectContext scope(fake_);
    context->Bind();
  }
  fake_.reset();  // the page context now holds the object context alone
  log_->clear();
  context->Release();
  EXPECT_EQ(*log_, (Log{"~Application", "~Server", "~Session", "~Request", "~Response", "~Outcome",
                        "~History", "~ObjectContext"}));
  EXPECT_THROW(context->Request("act"), MissingObjectError);
  log_->clear();
  context.reset();  // releasing twice is harmless
  EXPECT_TRUE(log_->empty());
}

TEST_F(PageContextTest, AFailingStepLeavesOnlyThatObjectAbsent) {
  struct Case {
    std::string name;
    FakeContext::Mode mode;
  };
  const Case cases[] = {
      {"Request", FakeContext::Mode::kThrow},
      {"Request", FakeContext::Mode::kNull},
      {"Request", FakeContext::Mode::kWrongKind},
      {"Application", FakeContext::Mode::kThrow},
      {"Server", FakeContext::Mode::kThrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " mode " + std::to_string(static_cast<int>(c.mode)));
    auto fake = std::make_shared<FakeContext>(log_);
    fake->modes[c.name] = c.mode;
    PageContext context;
    {
      ScopedObjectContext scope(fake);
      context.Bind();
    }
    EXPECT_EQ(*fake->output, kExpectedBanner);
    EXPECT_EQ(context.Session("userid"), Value("5"));
    if (c.name == "Request") {
      EXPECT_THROW(context.Request("act"), MissingObjectError);
    } else {
      EXPECT_EQ(context.Request("act"), Value("edit"));
    }
  }
}

TEST_F(PageContextTest, SessionAndResponseFailuresAreIgnored) {
  fake_->modes["Session"] = FakeContext::Mode::kThrow;
  fake_->modes["Response"] = FakeContext::Mode::kWrongKind;
  PageContext context;
  {
    ScopedObjectContext scope(fake_);
    context.Bind();
  }
  // The object of the wrong kind is not kept.
  EXPECT_EQ(*log_, (Log{"Application", "Server", "Session", "Request", "Response", "~Response",
                        "Outcome", "History"}));
  EXPECT_EQ(*fake_->output, "");  // no response, so no banner
  EXPECT_THROW(context.Session("userid"), MissingObjectError);
  EXPECT_EQ(context.Request("act"), Value("edit"));
}

TEST_F(PageContextTest, AResponseThatRefusesTheBannerIsIgnored) {
  class RefusingResponse : public ResponseObject {
   public:
    void Write(std::string_view) override { throw Error("closed"); }
  };
  auto context_objects = std::make_shared<StaticObjectContext>(
      std::make_shared<StaticRequest>(FormPairs{{"id", "3"}}, FormPairs{}),
      std::make_shared<StaticSession>(FormPairs{}), std::make_shared<RefusingResponse>());
  PageContext context;
  {
    ScopedObjectContext scope(context_objects);
    EXPECT_NO_THROW(context.Bind());
  }
  EXPECT_EQ(context.Request("id"), Value("3"));
}

TEST_F(PageContextTest, WithoutAnObjectContextNothingIsBound) {
  PageContext context;
  {
    ScopedObjectContext scope(fake_);
    context.Bind();
  }
  const std::shared_ptr<std::string> output = fake_->output;
  fake_.reset();  // the page context now holds the objects alone
  log_->clear();
  ScopedObjectContext none(nullptr);
  context.Bind();
  // Every object of the first binding is let go, the response too, and no
  // second banner is written anywhere.
  EXPECT_THAT(*log_,
              ::testing::UnorderedElementsAre("~ObjectContext", "~Application", "~Server",
                                              "~Session", "~Request", "~Response", "~Outcome",
                                              "~History"));
  EXPECT_EQ(*output, kExpectedBanner);
  EXPECT_THROW(context.Request("id"), MissingObjectError);
  EXPECT_THROW(context.Session("userid"), MissingObjectError);
}

TEST_F(PageContextTest, RebindingReplacesWhatWasHeld) {
  PageContext context;
  {
    testing::RequestScope first(FormPairs{{"id", "1"}});
    context.Bind();
    EXPECT_EQ(first.output(), kExpectedBanner);
  }
  {
    testing::RequestScope second(FormPairs{{"id", "2"}});
    context.Bind();
    EXPECT_EQ(context.Request("id"), Value("2"));
  }
  ScopedObjectContext none(nullptr);
  context.Bind();
  EXPECT_THROW(context.Request("id"), MissingObjectError);
}

}  // namespace
}  // namespace quillmark
