// Text from a file, a capture or the settings made safe for a terminal: control bytes shown, never sent.
#pragma once

#include <string>

// The text with every control byte (0x00 to 0x1F, 0x7F) written as \xHH, so that nothing read from
// outside can move the cursor, set a title or forge a line. A backslash is doubled only where it would
// otherwise read as the start of an escape (before 'x', another backslash or a control byte), so that
// \xHH always means a byte and a path or a registry key shows as it is. Other bytes, UTF-8 included,
// pass unchanged.
std::string PrintableText(const std::string& strText);
