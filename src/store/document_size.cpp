#include "store/document_size.hpp"

#include "base/text_format.hpp"

namespace tovik {

Error document_too_large_error(std::string_view where) {
    return Error(format_text("{} 大小超过 16 MiB，拒绝读取", where));
}

}  // namespace tovik
