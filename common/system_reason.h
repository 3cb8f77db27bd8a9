#pragma once

#include <string>

// The system's words for an errno value (EIO's when there is none), for
// the messages that name a file and why it failed.
std::string systemReason(int error);
