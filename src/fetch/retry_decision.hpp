// Which download failures a further attempt may cure.
#pragma once

#include "base/error.hpp"

namespace tovik {

// Marks a failure as retryable. The marked error reads as the whole chain of
// the failure in its first text, followed by the failure's causes; it keeps
// the failure's tags and gains `tags::retryable`.
Error mark_retryable(Error failure);

// The retry decision of the download loop: true when the failure, at any
// depth, is marked retryable or is an HTTP transport failure that a retry may
// cure (a timeout, a failed connection, a body that broke off). Never looks at
// message texts; a cancelled transfer is never retried.
bool is_retryable_download_error(const Error& failure);

}  // namespace tovik
