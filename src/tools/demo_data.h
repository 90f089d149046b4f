// Demonstration data for a new site: departments and categories to look at
// before the real ones are entered.
#ifndef QUILLMARK_TOOLS_DEMO_DATA_H_
#define QUILLMARK_TOOLS_DEMO_DATA_H_

#include "data/connection.h"

namespace quillmark::tools {

// Adds three branches and a small three-level category tree with
// class_path and class_child filled in. Only into a site that has no
// branches and no categories yet; otherwise throws Error.
void AddDemoData(data::Connection& conn);

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_DEMO_DATA_H_
