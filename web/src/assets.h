// assets.h: the page, its script and its style, built into the binary so that the view needs
// no file installed beside it and no network but the host's own.
#pragma once

namespace kurvana::web::assets {

extern const char* const kIndexHead;  ///< "/" up to its table rows
extern const char* const kIndexTail;  ///< "/" after them
extern const char* const kPage;       ///< "/NAME"; "@NAME@" stands for the escaped name,
                                      ///< "@FRAME@" for the newest frame's number,
                                      ///< "@PICTURE@" and "@SCRIPT@" for the newest frame
                                      ///< itself as a picture (SVG) or a script (canvas)
extern const char* const kScript;     ///< "/static/live.js"
extern const char* const kStyle;      ///< "/static/live.css"

}  // namespace kurvana::web::assets
