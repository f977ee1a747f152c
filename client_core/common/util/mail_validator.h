// E-mail address validation against one fixed, case-insensitive expression.
#pragma once

namespace zindrok::mail_validator {

// Builds the expression when it is not built yet.
void init();
// Frees it.
void uninit();
// True when the whole address matches. Builds the expression first when
// needed; false when it cannot be built or `address` is null.
bool is_valid_email(const char* address);

}  // namespace zindrok::mail_validator
