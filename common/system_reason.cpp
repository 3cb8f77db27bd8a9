/*
 * Turns an errno value into strerror's text, treating 0 as EIO.
 */
#include "common/system_reason.h"

#include <cerrno>
#include <cstring>

std::string systemReason(int error) { return std::strerror(error ? error : EIO); }
