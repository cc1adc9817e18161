#pragma once
// A scripted stand-in for the request seams of the management flows: every
// call is recorded as one line ("DeleteUser U1", "Refresh 1") with its data
// block, and the script decides which calls the server refuses ("fail the
// 3rd" with the server's text) or after which the connection is gone. The
// wait dialog's stand-in records what it was shown and presses Cancel at a
// chosen update. Header-only: the console's libraries stay out of the
// shared support library.

#include <gtest/gtest.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/id_list.h"
#include "common/wire/permission_payload.h"
#include "console/client/alert_requests.h"
#include "console/client/console_session.h"
#include "console/client/group_requests.h"
#include "console/client/permission_requests.h"
#include "console/client/reply_dispatcher.h"
#include "console/models/common/wait_dialog.h"
#include "console/models/identity/identity_management.h"
#include "platform/exceptions.h"

namespace cv::test {

class ScriptedRequests {
  public:
    struct Sent {
        std::string line;
        std::string data;
        // The session's batch marker when the request went out.
        int batch = 0;
        // A group request's member block as it would go out ("<none>": no
        // block, the members are left as they are).
        std::string members;
    };

    // The session whose batch marker the record notes; none notes 0.
    explicit ScriptedRequests(const ConsoleSession* session = nullptr) : session_(session) {}

    // The n-th call (from 1, every kind counted) is refused with the text.
    void FailCall(std::size_t n, std::string text) { failures_[n] = std::move(text); }
    // The n-th call finds the connection gone (EAbort).
    void DropAt(std::size_t n) { dropAt_ = n; }
    // Every call from now on finds the connection gone.
    void DropAll() { dropAll_ = true; }
    // Every call from now on is refused with the text; none: answered again.
    void RefuseAll(std::optional<std::string> text) { refuseAll_ = std::move(text); }
    // Runs for each call the script answers, after it is recorded: what the
    // server's reply does to the session (a list read names a new object).
    std::function<void(const Sent&)> onAnswer;
    // Records one request and answers it as scripted.
    void Call(std::string line, std::string_view data = {}, std::string members = {}) {
        sent_.push_back({std::move(line), std::string(data), session_ ? session_->refreshTag : 0,
                         std::move(members)});
        const std::size_t n = sent_.size();
        if (n == dropAt_ || dropAll_) {
            throw EAbort();
        }
        if (refuseAll_) {
            throw EServerRefused(*refuseAll_, 1);
        }
        if (const auto it = failures_.find(n); it != failures_.end()) {
            throw EServerRefused(it->second, 1);
        }
        if (onAnswer) {
            onAnswer(sent_.back());
        }
    }

    const std::vector<Sent>& sent() const noexcept { return sent_; }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const Sent& s : sent_) {
            lines.push_back(s.line);
        }
        return lines;
    }
    void Clear() { sent_.clear(); }

  private:
    const ConsoleSession* session_;
    std::vector<Sent> sent_;
    std::map<std::size_t, std::string> failures_;
    std::size_t dropAt_ = 0;
    bool dropAll_ = false;
    std::optional<std::string> refuseAll_;
};

// The account and group requests ("AddUser <name>", "ModifyGroup <id>", ...)
// with the request document as data; an add answers with the id the server
// made, "S-" and the name, which is never the id the console's object was
// born with.
class ScriptedImportRequests final : public ImportRequests {
  public:
    explicit ScriptedImportRequests(ScriptedRequests& script) : script_(script) {}
    std::string AddUser(std::string_view name, std::string_view xml) override {
        script_.Call("AddUser " + std::string(name), xml);
        return "S-" + std::string(name);
    }
    void ModifyUser(std::string_view id, std::string_view xml) override {
        script_.Call("ModifyUser " + std::string(id), xml);
    }
    void DeleteUser(std::string_view id) override { script_.Call("DeleteUser " + std::string(id)); }
    void DisconnectUser(std::string_view id) override {
        script_.Call("DisconnectUser " + std::string(id));
    }
    void ResetTwoFactor(std::string_view id) override {
        script_.Call("ResetTwoFactor " + std::string(id));
    }
    void SynchronizeUser(std::string_view id) override {
        script_.Call("SynchronizeUser " + std::string(id));
    }
    std::string AddGroup(std::string_view name, std::string_view xml,
                         const MemberList& members) override {
        script_.Call("AddGroup " + std::string(name), xml, Recorded(members));
        return "S-" + std::string(name);
    }
    void ModifyGroup(std::string_view id, std::string_view xml,
                     const MemberList& members) override {
        script_.Call("ModifyGroup " + std::string(id), xml, Recorded(members));
    }
    void DeleteGroup(std::string_view id) override {
        script_.Call("DeleteGroup " + std::string(id));
    }
    void SynchronizeGroup(std::string_view id) override {
        script_.Call("SynchronizeGroup " + std::string(id));
    }
    void Refresh(int section) override { script_.Call("Refresh " + std::to_string(section)); }

  private:
    static std::string Recorded(const MemberList& members) {
        return members ? EncodeMemberList(members) : "<none>";
    }

    ScriptedRequests& script_;
};
// The user and group flows send only the account and group requests.
using ScriptedAccountRequests = ScriptedImportRequests;
using ScriptedGroupRequests = ScriptedImportRequests;

// Counts what an import sends, passing every call on to the real calls.
class CountingImportRequests final : public ImportRequests {
  public:
    explicit CountingImportRequests(ImportRequests& inner) : inner_(inner) {}
    std::string AddUser(std::string_view name, std::string_view xml) override {
        ++sent;
        return inner_.AddUser(name, xml);
    }
    void ModifyUser(std::string_view id, std::string_view xml) override {
        ++sent;
        inner_.ModifyUser(id, xml);
    }
    void DeleteUser(std::string_view id) override {
        ++sent;
        inner_.DeleteUser(id);
    }
    void DisconnectUser(std::string_view id) override {
        ++sent;
        inner_.DisconnectUser(id);
    }
    void ResetTwoFactor(std::string_view id) override {
        ++sent;
        inner_.ResetTwoFactor(id);
    }
    void SynchronizeUser(std::string_view id) override {
        ++sent;
        inner_.SynchronizeUser(id);
    }
    std::string AddGroup(std::string_view name, std::string_view xml,
                         const MemberList& members) override {
        ++sent;
        return inner_.AddGroup(name, xml, members);
    }
    void ModifyGroup(std::string_view id, std::string_view xml,
                     const MemberList& members) override {
        ++sent;
        inner_.ModifyGroup(id, xml, members);
    }
    void DeleteGroup(std::string_view id) override {
        ++sent;
        inner_.DeleteGroup(id);
    }
    void SynchronizeGroup(std::string_view id) override {
        ++sent;
        inner_.SynchronizeGroup(id);
    }
    void Refresh(int section) override {
        ++refreshes;
        inner_.Refresh(section);
    }
    // Changes of accounts, and list reloads.
    std::uint64_t sent = 0;
    std::uint64_t refreshes = 0;

  private:
    ImportRequests& inner_;
};

// The permission requests: "AddPermission <database>" and the others with
// the permission's JSON as data; a new one gets the id "P-new".
class ScriptedPermissionRequests final : public PermissionRequests {
  public:
    explicit ScriptedPermissionRequests(ScriptedRequests& script) : script_(script) {}
    std::string AddPermission(std::string_view databaseId,
                              const TCRVAccessRights& permission) override {
        script_.Call("AddPermission " + std::string(databaseId), EncodePermission(permission));
        return "P-new";
    }
    void ModifyPermission(std::string_view databaseId,
                          const TCRVAccessRights& permission) override {
        script_.Call("ModifyPermission " + std::string(databaseId), EncodePermission(permission));
    }
    void DeletePermissions(std::string_view databaseId, std::span<const std::string> ids) override {
        std::string line = "DeletePermissions " + std::string(databaseId);
        for (const std::string& id : ids) {
            line += " " + id;
        }
        script_.Call(std::move(line));
    }
    void Refresh(int section) override { script_.Call("Refresh " + std::to_string(section)); }

  private:
    ScriptedRequests& script_;
};

// The alert requests ("AddAlert <name>", "ModifyAlert <id>", ...) with the
// request document as data; an add answers with the id "NEW".
class ScriptedAlertRequests final : public AlertRequests {
  public:
    explicit ScriptedAlertRequests(ScriptedRequests& script) : script_(script) {}
    std::string AddAlert(std::string_view name, std::string_view xml) override {
        script_.Call("AddAlert " + std::string(name), xml);
        return "NEW";
    }
    void ModifyAlert(std::string_view id, std::string_view xml) override {
        script_.Call("ModifyAlert " + std::string(id), xml);
    }
    void DeleteAlert(std::string_view id) override {
        script_.Call("DeleteAlert " + std::string(id));
    }
    void Refresh(int section) override { script_.Call("Refresh " + std::to_string(section)); }

  private:
    ScriptedRequests& script_;
};

// The identity changes ("AddTenant <id>", "DeleteOidcProvider <id>", ...)
// with the record's document as data, and where their failures are shown:
// a failure shown fails the test unless it expects failures.
class ScriptedIdentityRequests final : public IdentityRequests, public IdentityFailures {
  public:
    // With a script of its own.
    explicit ScriptedIdentityRequests(bool failuresExpected = false)
        : script_(own_), failuresExpected_(failuresExpected) {}
    explicit ScriptedIdentityRequests(ScriptedRequests& script, bool failuresExpected = false)
        : script_(script), failuresExpected_(failuresExpected) {}
    ScriptedRequests& Script() noexcept { return script_; }
    void AddTenant(std::string_view id, std::string_view xml) override {
        script_.Call("AddTenant " + std::string(id), xml);
    }
    void ModifyTenant(std::string_view id, std::string_view xml) override {
        script_.Call("ModifyTenant " + std::string(id), xml);
    }
    void DeleteTenant(std::string_view id) override {
        script_.Call("DeleteTenant " + std::string(id));
    }
    void AddOidcProvider(std::string_view id, std::string_view xml) override {
        script_.Call("AddOidcProvider " + std::string(id), xml);
    }
    void ModifyOidcProvider(std::string_view id, std::string_view xml) override {
        script_.Call("ModifyOidcProvider " + std::string(id), xml);
    }
    void DeleteOidcProvider(std::string_view id) override {
        script_.Call("DeleteOidcProvider " + std::string(id));
    }
    void Show(std::string_view text) override {
        if (!failuresExpected_) {
            ADD_FAILURE() << text;
        }
        shown.emplace_back(text);
    }
    operator IdentityChanges() { return {*this, *this}; }  // NOLINT: passed where changes go

    std::vector<std::string> shown;

  private:
    ScriptedRequests own_;
    ScriptedRequests& script_;
    bool failuresExpected_;
};

// Records "show", "update <text> <pos>/<max>" and "hide"; Cancel is pressed
// during the update of the given number (from 1).
class RecordingWaitDialog final : public WaitDialog {
  public:
    explicit RecordingWaitDialog(ConsoleSession& session) : session_(session) {}
    void CancelAtUpdate(int n) { cancelAt_ = n; }

    void Show() override {
        if (depth_++ == 0) {
            session_.abortRequested = false;
        }
        calls.push_back("show");
    }
    void Update(std::string_view text, int position, int max) noexcept override {
        calls.push_back("update " + std::string(text) + " " + std::to_string(position) + "/" +
                        std::to_string(max));
        if (++updates_ == cancelAt_) {
            session_.abortRequested = true;
        }
    }
    void Hide() noexcept override {
        if (depth_ > 0) {
            --depth_;
        }
        calls.push_back("hide");
    }
    bool Cancelled() const noexcept override { return session_.abortRequested; }
    int Depth() const noexcept { return depth_; }

    std::vector<std::string> calls;

  private:
    ConsoleSession& session_;
    int depth_ = 0;
    int updates_ = 0;
    int cancelAt_ = 0;
};

}  // namespace cv::test
