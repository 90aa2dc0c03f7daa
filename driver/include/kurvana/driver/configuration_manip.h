// configuration_manip.h: resolution of backslash escapes in configured texts.
#pragma once

#include <string>

/// Resolves the escapes of `text` in one pass: a backslash and an underscore become one blank, two
/// backslashes one backslash. The result of an escape is never read again.
/// @return 0 converted (`text` holds the result; an empty text stays empty); 1 a lone backslash at
/// the
///         end or a backslash before any other character (`text` is unchanged).
int convert_escape_seq(std::string& text);
