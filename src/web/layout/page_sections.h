// The host's own sections of a page after the fragment: markup only, every
// stored text escaped.
#ifndef QUILLMARK_WEB_LAYOUT_PAGE_SECTIONS_H_
#define QUILLMARK_WEB_LAYOUT_PAGE_SECTIONS_H_

#include <span>
#include <string>

#include "web/pages/component_page.h"

namespace quillmark::web {

// "未挂接的栏目": the categories the table leaves out, with their stored
// parent and a link to the form that re-attaches them, and with
// `history_links` to each one's history. Nothing when none.
void AppendUnattached(std::string& out, std::span<const UnattachedCategory> categories,
                      bool history_links);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_LAYOUT_PAGE_SECTIONS_H_
