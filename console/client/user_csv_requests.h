#pragma once
// The account requests of the user file import: an account added or changed
// from its object document. A refused reply raises EServerRefused with the
// server's text, a lost connection EAbort.

#include <string>
#include <string_view>

namespace cv {

class ConsoleClient;

// Adds an account named name from its document ("ROZazavaInfo" with the
// account's attributes); returns the id the server gave it.
std::string AddUserFromDocument(ConsoleClient& client, std::string_view name,
                                std::string_view document);
// Changes the account with the id to what the document says; attributes the
// document leaves out (the password among them) keep their stored values.
void ModifyUserFromDocument(ConsoleClient& client, std::string_view id, std::string_view document);

}  // namespace cv
