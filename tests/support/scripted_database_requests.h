/*
 * Stands in for the server requests and the user prompts of the database flows. Each request is
 * turned into a line and a data block and handed to the shared ScriptedRequests, which records it
 * and then either returns or throws as scripted. A return value is therefore reached only when the
 * call was answered. The prompts work apart from that script, with their own answer queue and
 * record.
 */
#pragma once
// The scripted stand-ins of the database flows' seams: the requests, each
// recorded as one line ("DeleteDatabase D1") with its data block, answered
// as the ScriptedRequests script says; and the prompts, which answer the
// password prompt from a queue and record what they showed.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/client/database_requests.h"
#include "console/models/databases/database_actions.h"
#include "support/scripted_requests.h"

namespace cv::test {

class ScriptedDatabaseRequests final : public DatabaseRequests {
  public:
    explicit ScriptedDatabaseRequests(ScriptedRequests& script) : script_(script) {}
    std::string CreateDatabase(std::string_view fileName, std::string_view comments) override {
        // The comments are the data block here, whereas CreateDatabaseWith puts them in the line
        // and keeps the block for the XML.
        script_.Call("CreateDatabase " + std::string(fileName), comments);
        return std::string(fileName);
    }
    std::string CreateDatabaseWith(std::string_view fileName, std::string_view comments,
                                   std::string_view fileXml) override {
        script_.Call("CreateDatabaseWith " + std::string(fileName) + " " + std::string(comments),
                     fileXml);
        return std::string(fileName);
    }
    std::string CreatePrivateDatabase(std::string_view fileName, std::string_view accountId,
                                      std::string_view fileXml) override {
        script_.Call(
            "CreatePrivateDatabase " + std::string(fileName) + " " + std::string(accountId),
            fileXml);
        return std::string(fileName);
    }
    std::string UploadDatabase(std::string_view fileName,
                               std::span<const std::uint8_t> database) override {
        // The bytes are viewed as characters without a copy or conversion; the script stores its
        // own copy, zero bytes included.
        script_.Call("UploadDatabase " + std::string(fileName), Text(database));
        return std::string(fileName);
    }
    void UploadDocument(std::string_view fileName, std::span<const std::uint8_t> content,
                        std::string_view entryId) override {
        script_.Call("UploadDocument " + std::string(fileName) + " " + std::string(entryId),
                     Text(content));
    }
    void DeleteDatabase(std::string_view id) override {
        script_.Call("DeleteDatabase " + std::string(id));
    }
    void ModifyDatabase(std::string_view id, std::string_view fileXml) override {
        script_.Call("ModifyDatabase " + std::string(id), fileXml);
    }
    void GetDatabaseProperties(std::string_view id, std::string_view keyHex) override {
        script_.Call("GetDatabaseProperties " + std::string(id), keyHex);
    }
    std::string ChangeDatabasePassword(std::string_view id, std::string_view oldPassword,
                                       std::string_view newPassword, int keyType) override {
        // The block joins the three values with bars: old "a", new "b" and key type 2 give
        // "a|b|2". A bar inside a password is not escaped.
        script_.Call("ChangeDatabasePassword " + std::string(id),
                     std::string(oldPassword) + "|" + std::string(newPassword) + "|" +
                         std::to_string(keyType));
        return "Key changed.";
    }
    // A refresh counts as a call too, so it takes a number when a test picks the call to fail.
    void Refresh(int section) override { script_.Call("Refresh " + std::to_string(section)); }

  private:
    static std::string_view Text(std::span<const std::uint8_t> bytes) {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
    ScriptedRequests& script_;
};

class ScriptedDatabasePrompts final : public DatabasePrompts {
  public:
    // The next prompt's answer; an empty queue cancels.
    std::deque<std::string> passwords;
    // Warnings and notices share one list, so their order is kept; the first word tells them
    // apart.
    std::vector<std::string> shown;
    // Counts cancelled prompts as well as answered ones.
    int asked = 0;

    bool AskDatabasePassword(SecureString& password) override {
        ++asked;
        // A cancel leaves the caller's password untouched.
        if (passwords.empty()) {
            return false;
        }
        // Copied before pop_front destroys the string it comes from.
        password.assign(passwords.front().begin(), passwords.front().end());
        passwords.pop_front();
        return true;
    }
    void Warn(std::string_view text) override { shown.push_back("warn " + std::string(text)); }
    void Inform(std::string_view text) override { shown.push_back("inform " + std::string(text)); }
};

}  // namespace cv::test
