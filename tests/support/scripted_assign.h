#pragma once
// The scripted stand-in of the requests the assign database flow sends.
// Header-only: the console's libraries stay out of the shared support
// library.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/passfile/access_rights.h"
#include "console/client/database_requests.h"
#include "console/client/permission_requests.h"
#include "console/client/reply_dispatcher.h"

namespace cv::test {

// A rights word as the lines show it: upper-case hex without leading zeros.
inline std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The requests of the assign database flow: records one line per request
// ("add D1 U-ann 3/0"); refuses those for one account with the server's text;
// a request the flow never sends fails the test.
class ScriptedAssign final : public PermissionRequests, public DatabaseRequests {
  public:
    std::string AddPermission(std::string_view databaseId, const TCRVAccessRights& p) override {
        Note("add " + std::string(databaseId) + " " + p.UserID + " " + Hex(p.Attr) + "/" +
                 Hex(p.AttrDeny),
             p.UserID);
        return "P-new";
    }
    void ModifyPermission(std::string_view databaseId, const TCRVAccessRights& p) override {
        modified.push_back(std::make_unique<TCRVAccessRights>());
        p.AssignTo(*modified.back());
        Note("modify " + std::string(databaseId) + " " + p.ID + " " + p.UserID + " " + Hex(p.Attr) +
                 "/" + Hex(p.AttrDeny),
             p.UserID);
    }
    std::string CreateDatabaseWith(std::string_view fileName, std::string_view comments,
                                   std::string_view xml) override {
        lastXml = std::string(xml);
        Note("create " + std::string(fileName) + " " + std::string(comments), {});
        return std::string(fileName);
    }
    std::string CreatePrivateDatabase(std::string_view fileName, std::string_view accountId,
                                      std::string_view xml) override {
        lastXml = std::string(xml);
        Note("private " + std::string(fileName) + " " + std::string(accountId), accountId);
        return std::string(fileName);
    }
    // The flow sends none of these.
    void DeletePermissions(std::string_view, std::span<const std::string>) override {
        Unexpected();
    }
    std::string CreateDatabase(std::string_view, std::string_view) override { return Unexpected(); }
    std::string UploadDatabase(std::string_view, std::span<const std::uint8_t>) override {
        return Unexpected();
    }
    void UploadDocument(std::string_view, std::span<const std::uint8_t>,
                        std::string_view) override {
        Unexpected();
    }
    void DeleteDatabase(std::string_view) override { Unexpected(); }
    void ModifyDatabase(std::string_view, std::string_view) override { Unexpected(); }
    void GetDatabaseProperties(std::string_view, std::string_view) override { Unexpected(); }
    std::string ChangeDatabasePassword(std::string_view, std::string_view, std::string_view,
                                       int) override {
        return Unexpected();
    }
    void Refresh(int section) override {
        calls.push_back("refresh " + std::to_string(section));
        if (onRefresh) {
            onRefresh();
        }
    }

    std::vector<std::string> calls;
    std::string refuse;  // account id whose requests the server refuses
    std::string lastXml;
    std::function<void()> onRefresh;
    std::vector<std::unique_ptr<TCRVAccessRights>> modified;

  private:
    std::string Unexpected() {
        ADD_FAILURE() << "the flow sent a request it never sends";
        return {};
    }
    void Note(std::string line, std::string_view account) {
        calls.push_back(std::move(line));
        if (!refuse.empty() && account == refuse) {
            throw EServerRefused("Access is denied.", 5);
        }
    }
};

}  // namespace cv::test
