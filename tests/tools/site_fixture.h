// Small sites for the site check: one that keeps every rule, and the same
// site with one fault of each kind the check looks for.
#ifndef QUILLMARK_TESTS_TOOLS_SITE_FIXTURE_H_
#define QUILLMARK_TESTS_TOOLS_SITE_FIXTURE_H_

#include <string>

#include "testing/test_support.h"

namespace quillmark::testing {

// Department 1 holds the categories and the accounts. The tree is 1 > 2 > 3
// with the texts the rebuild writes, typed out here rather than computed;
// article 10 is in category 3, article 11 in 0 (where a deleted category's
// articles go, which no row needs to hold).
inline void MakeCleanSite(TestDatabase& db) {
  db.Exec("insert into branch (branch_id, branch_name, branch_order) values (1, '编辑部', 0)");
  db.Exec(
      "insert into jwclass (class_id, class_name, class_order, parent_id, class_path, "
      "class_child, isshow, branch_id) values (1, 'news', 0, 0, '0', '1,2,3', ?, 1), "
      "(2, 'local', 0, 1, '0,1', '2,3', ?, 1), (3, 'city', 0, 2, '0,1,2', '3', ?, 1)",
      {Value(true), Value(true), Value(true)});
  db.Exec(
      "insert into ywusers (user_id, user_name, user_power, user_branch, user_order) values "
      "(1, 'admin', 9, 1, 0), (2, 'editor', 1, 1, 5)");
  db.Exec("insert into article (article_id, class_id, title) values (10, 3, 'a'), (11, 0, 'b')");
}

// The clean site, then: category 3's path and 1's descendants hand-edited;
// 7 under a parent 99 no row holds, with the texts the rebuild gives it; a
// loop 5 <-> 6, likewise; article 12 in the missing category 77; account 3
// without user_order, 4 with a zero-width space in its name, 5 and 6 whose
// names differ only in width and case; department 2, which nothing uses.
inline void MakeDamagedSite(TestDatabase& db) {
  MakeCleanSite(db);
  db.Exec("update jwclass set class_path='0,1' where class_id=3");
  db.Exec("update jwclass set class_child='1,3' where class_id=1");
  db.Exec(
      "insert into jwclass (class_id, class_name, class_order, parent_id, class_path, "
      "class_child, isshow, branch_id) values (5, 'ring a', 0, 6, ',5,6', '5,6', ?, 1), "
      "(6, 'ring b', 0, 5, ',6,5', '6,5', ?, 1), (7, 'lost', 0, 99, ',99', '7', ?, 1)",
      {Value(true), Value(true), Value(true)});
  db.Exec("insert into article (article_id, class_id, title) values (12, 77, 'c')");
  db.Exec(
      "insert into ywusers (user_id, user_name, user_power, user_branch, user_order) values "
      "(3, 'noorder', 1, 1, null), (4, ?, 1, 1, 0), (5, 'Ｂｏｂ', 1, 1, 0), (6, 'bob', 1, 1, 0)",
      {Value("ab\u200bc")});
  db.Exec("insert into branch (branch_id, branch_name, branch_order) values (2, '空部门', 0)");
}

// What the check says of the damaged site, as ReportText writes it.
inline constexpr char kDamagedSiteReport[] =
    "category paths that differ from the parent links: 2\n"
    "  1: class_child differs\n"
    "  3: class_path \"0,1\" should be \"0,1,2\"\n"
    "categories whose parent does not exist: 1\n"
    "  7: parent 99\n"
    "parent loops: 1\n"
    "  5 -> 6 -> 5\n"
    "articles in categories that do not exist: 1\n"
    "  article 12: category 77\n"
    "accounts without user_order: 1\n"
    "  3 noorder\n"
    "account names that break the name rules: 1\n"
    "  4 ab[U+200B]c\n"
    "account names that look alike: 1\n"
    "  5 Ｂｏｂ, 6 bob\n"
    "departments nothing uses: 1\n"
    "  2 空部门\n"
    "category ids left: 32760\n"
    "account ids left: 32761\n"
    "history (qm_history): absent\n"
    "sessions (qm_sessions): absent\n"
    "9 findings\n";

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TOOLS_SITE_FIXTURE_H_
