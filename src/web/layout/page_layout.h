// The site's pages around the component's fragments: one layout (HTML5,
// UTF-8, Chinese), the sign-in page and the short error pages, all built in
// memory.
#ifndef QUILLMARK_WEB_LAYOUT_PAGE_LAYOUT_H_
#define QUILLMARK_WEB_LAYOUT_PAGE_LAYOUT_H_

#include <span>
#include <string>
#include <string_view>

#include "web/layout/static_assets.h"

namespace quillmark::web {

struct LayoutInfo {
  std::string_view org;          // the organisation's name (DWNAME)
  std::string_view current;      // "/class", "/admin", "/branches" or "/profile"
  std::string_view user_label;   // who is signed in
  bool show_admin = false;       // power 9: the administrator and department pages are offered
  // How the page's action ended: "done", "refused", or empty for none. The
  // script shows the page's alerts as banners of that kind.
  std::string_view outcome = {};
  // The messages of the change that led to this page, shown once.
  std::span<const std::string> notices = {};
  // A refusal the host itself made (plain text), shown as a refused banner.
  std::string_view refusal = {};
  // The page's action as the page read it ("edit", "addnew", ...), which
  // decides the form the page shows and so the help beside it ("del", a
  // delete's question or refusal, has none).
  std::string_view act = {};
};

// The page with the navigation bar; `content` (the fragment and what the
// host adds below it) is inserted unchanged, between the banners and the
// help texts for the page's form.
std::string RenderPage(const LayoutInfo& info, std::string_view content);

// The same page as the texts before and after the content, for a response
// that sends a large content between them without copying it.
struct PageFrame {
  std::string head;
  std::string tail;
};
PageFrame RenderPageFrame(const LayoutInfo& info);

// What the sign-in page says besides its form; every text is plain.
struct SigninView {
  std::string_view message = {};              // a refusal, read out as an alert
  std::string_view name = {};                 // prefills the name field
  std::span<const std::string> notices = {};  // why the visitor is here
  std::string_view next = {};                 // where signing in returns to, as ReturnTo takes it
};
std::string RenderSigninPage(std::string_view org, const SigninView& view);

// A short page for an error status, in the site's language.
std::string RenderErrorPage(int status, std::string_view org);
// The 400 page for a field whose value the pages can't take: `message`
// (plain text) names the field and its rule, and a link goes back to the
// form as it was filled in.
std::string RenderFieldErrorPage(std::string_view org, std::string_view message);
// The 503 page for a database that can't serve now.
std::string RenderDatabaseUnavailablePage(std::string_view org);

// The Chinese title of a page path ("/class" gives "栏目管理").
std::string_view PageTitle(std::string_view path);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_LAYOUT_PAGE_LAYOUT_H_
