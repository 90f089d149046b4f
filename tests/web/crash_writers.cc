#include "crash_writers.h"

#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

#include "category/class_save.h"
#include "data/recordset.h"
#include "quillmark/errors.h"

namespace quillmark::web::testing {
namespace {

// A cut-off request fails at once; this only bounds a writer that hangs.
constexpr auto kParkDeadline = std::chrono::seconds(150);
constexpr size_t kKeptEach = 5;

std::string Form(const std::string& name, int64_t parent) {
  return "T1=" + name + "&T2=1&C1=ON&branch=0&parent_id=" + std::to_string(parent);
}

}  // namespace

std::optional<Rounds::Turn> Rounds::Await(uint64_t from) {
  std::unique_lock lock(mutex_);
  ++parked_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return ended_ || (serving_ && round_ >= from); });
  --parked_;
  if (ended_) return std::nullopt;
  return Turn{port_, round_};
}

bool Rounds::KilledSince(uint64_t round) {
  std::lock_guard lock(mutex_);
  return !serving_ || round_ != round;
}

void Rounds::BeginKill() {
  std::lock_guard lock(mutex_);
  serving_ = false;
  ++round_;
}

bool Rounds::AwaitParked(int threads) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kParkDeadline, [&] { return parked_ == threads; });
}

void Rounds::Serve(uint16_t port) {
  std::lock_guard lock(mutex_);
  port_ = port;
  serving_ = true;
  changed_.notify_all();
}

void Rounds::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void Choices::Refresh(const std::vector<Book*>& books) {
  std::lock_guard lock(mutex_);
  live_.clear();
  deleted_.clear();
  for (const Book* book : books) {
    for (const auto& [id, category] : book->live) live_.push_back(id);
    deleted_.insert(deleted_.end(), book->deleted.begin(), book->deleted.end());
  }
}

int64_t Choices::Pick(std::mt19937& random) {
  std::lock_guard lock(mutex_);
  const unsigned roll = random() % 100;
  if (roll < 15 || live_.empty()) return 0;
  if (roll < 22 && !deleted_.empty()) return deleted_[random() % deleted_.size()];
  return live_[random() % live_.size()];
}

Writer::Writer(int index, unsigned seed, std::string session, Rounds& rounds, Choices& choices,
               Problems& problems)
    : index_(index),
      session_(std::move(session)),
      random_(seed + static_cast<unsigned>(index)),
      rounds_(rounds),
      choices_(choices),
      problems_(problems) {}

void Writer::Run(data::Connection& conn) {
  uint64_t from = 0;
  while (std::optional<Rounds::Turn> turn = rounds_.Await(from)) {
    from = turn->round;
    // After a write of unknown outcome the book waits for the next check.
    try {
      if (!WriteOnce(conn, *turn)) from = turn->round + 1;
    } catch (const Error& e) {
      problems_.Add("writer " + std::to_string(index_) + ": " + e.what());
      from = turn->round + 1;
    }
  }
}

bool Writer::WriteOnce(data::Connection& conn, const Rounds::Turn& turn) {
  // Creates outweigh deletes until the writer owns a fair number.
  const size_t owned = book.live.size();
  const unsigned create_below = owned < 4 ? 100 : owned < 20 ? 45 : 25;
  const unsigned roll = random_() % 100;
  if (roll < create_below) return Create(conn, turn);
  auto it = book.live.begin();
  std::advance(it, static_cast<long>(random_() % owned));
  if (roll < create_below + 40 || kept_.contains(it->first)) {
    return Move(it->first, it->second, turn);
  }
  return Delete(it->first, turn);
}

bool Writer::Create(data::Connection& conn, const Rounds::Turn& turn) {
  const std::string name = "w" + std::to_string(index_) + "n" + std::to_string(++made_);
  const int64_t parent = choices_.Pick(random_);
  book.unanswered = Unanswered{Change::kCreate, 0, parent, name};
  const std::optional<Answer> answer =
      Send(turn, "POST", "/class?act=save&id=0", Form(name, parent));
  if (!answer) return false;
  // A parent another writer deleted meanwhile is refused and nothing is
  // stored.
  if (answer->body.find(kMissingParentMessage) != std::string::npos) {
    // Ids are never handed out again, so a parent still stored was refused
    // wrongly.
    if (!conn.Query("select 1 from jwclass where class_id=?", {Value(parent)}).Eof()) {
      problems_.Add("writer " + std::to_string(index_) + ": " + name +
                    " refused under category " + std::to_string(parent) + ", which is stored");
    }
    book.unanswered.reset();
    ++tally.refused_creates;
    return true;
  }
  // The new row is known by its name, which no other write uses.
  data::Recordset rs =
      conn.Query("select class_id,parent_id from jwclass where class_name=?", {Value(name)});
  if (rs.Eof()) {
    problems_.Add("writer " + std::to_string(index_) + ": confirmed " + name + " is not stored");
  } else {
    const int64_t id = rs.Field(0).integer();
    book.live[id] = {parent, name};
    if (kept_.size() < kKeptEach) kept_.insert(id);
  }
  book.unanswered.reset();
  ++tally.creates;
  return true;
}

bool Writer::Move(int64_t id, Category& category, const Rounds::Turn& turn) {
  const int64_t parent = choices_.Pick(random_);
  if (parent == id || parent == category.parent) return true;
  book.unanswered = Unanswered{Change::kMove, id, parent, category.name};
  const std::optional<Answer> answer =
      Send(turn, "POST", "/class?act=save&id=" + std::to_string(id), Form(category.name, parent));
  if (!answer) return false;
  // A parent inside the category's own subtree, or one another writer
  // deleted meanwhile, is refused and nothing moves.
  if (answer->body.find(kParentInsideSubtreeMessage) == std::string::npos &&
      answer->body.find(kMissingParentMessage) == std::string::npos) {
    category.parent = parent;
    ++tally.moves;
  } else {
    ++tally.refused_moves;
  }
  book.unanswered.reset();
  return true;
}

bool Writer::Delete(int64_t id, const Rounds::Turn& turn) {
  const Category& category = book.live.at(id);
  book.unanswered = Unanswered{Change::kDelete, id, category.parent, category.name};
  if (!Send(turn, "POST", "/class?act=del&id=" + std::to_string(id), {})) return false;
  book.live.erase(id);
  book.deleted.insert(id);
  book.unanswered.reset();
  ++tally.deletes;
  return true;
}

std::optional<Answer> Writer::Send(const Rounds::Turn& turn, const std::string& method,
                                   const std::string& target, const std::string& body) {
  Answer answer = Ask(turn.port, method, target, session_, body);
  const std::string what = "writer " + std::to_string(index_) + ": " + method + " " + target;
  if (!answer.connected) {
    if (rounds_.KilledSince(turn.round)) {
      ++tally.cut_off;
    } else {
      problems_.Add(what + " failed while the host served: " + answer.error);
    }
    return std::nullopt;
  }
  // A done change answers 303, a refused one the page with its alert.
  if (answer.status != 303 && answer.status != 200) {
    problems_.Add(what + " answered " + std::to_string(answer.status) + ": " +
                  answer.body.substr(0, 300));
    return std::nullopt;
  }
  return answer;
}

ArticleWriter::ArticleWriter(unsigned seed, Rounds& rounds, Choices& choices, Problems& problems)
    : random_(seed + 1000), rounds_(rounds), choices_(choices), problems_(problems) {}

void ArticleWriter::Run(data::Connection& conn) {
  uint64_t from = 0;
  while (std::optional<Rounds::Turn> turn = rounds_.Await(from)) {
    from = turn->round;
    const int64_t category = choices_.Pick(random_);
    if (category != 0) Place(conn, category);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

void ArticleWriter::Place(data::Connection& conn, int64_t category) {
  const int64_t article = ++last_;
  try {
    data::Transaction transaction(conn);
    const int64_t stored = conn.Execute(
        "insert into article(article_id,class_id,title) select ?,?,? "
        "where exists(select 1 from jwclass where class_id=?)",
        {Value(article), Value(category), Value("a" + std::to_string(article)), Value(category)});
    transaction.Commit();
    if (stored == 1) placed[article] = category;
  } catch (const Error& e) {
    problems_.Add("article " + std::to_string(article) + ": " + e.what());
  }
}

}  // namespace quillmark::web::testing
