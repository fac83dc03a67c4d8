/*
 * Joins the given key or address and the shared refusal text into one Error.
 */
#include "store/document_size.hpp"

#include "base/text_format.hpp"

namespace tovik {

Error document_too_large_error(std::string_view where) {
    return Error(format_text("{} {}", where, document_too_large_text));
}

}  // namespace tovik
