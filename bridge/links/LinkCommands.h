// The qxpilot: link commands, for the programs that run them: register-url and unregister-url write and remove the
// scheme, open-url pilots from one link. Each takes its own arguments in UTF-8 and returns the exit status.
#pragma once

#include <string>
#include <vector>

// register-url --config FILE [--user | --all-users], unregister-url [--user | --all-users]
int RunRegisterUrl(const std::vector<std::string>& arguments);
int RunUnregisterUrl(const std::vector<std::string>& arguments);
// open-url [--config FILE] URL
int RunOpenUrl(const std::vector<std::string>& arguments);
