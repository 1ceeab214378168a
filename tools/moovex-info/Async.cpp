// Parsing through ParseAsync. (Placeholder until the asynchronous parse lands.)
#include "Info.h"

#include "MoovexAPI.h"

namespace info {
int32_t ParseWithAsyncReader(const std::string& path, QT::QTMovieRef& outMovie) {
    auto parser = QT::MakeParser();
    return parser->Parse(Kiln::FromUTF8(path), outMovie);
}
}  // namespace info
