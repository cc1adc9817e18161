/*
 * Carries out the requests that replace the default policy and the client policy container, and
 * the two that fetch the container. Both replacements build the new value in a local object first
 * and touch the live one at the end, so input that cannot be read leaves what is in force. The
 * default policy is recorded through SettingsChanges, the container goes through the request's
 * commit, and fetching works on a copy that receives the caller's token.
 */
#include "server/handlers/policies.h"

#include "common/model/policy_container.h"
#include "common/model/request_documents.h"
#include "common/model/server_settings_storage.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "server/core/dispatcher.h"
#include "server/core/file_utils.h"
#include "server/core/text_store.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/server_data.h"

namespace cv {

void PolicyHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqSetDefaultPolicy, [this](HandlerCall& call) {
        // The XML is taken out before the blocks are cleared, so the reply carries none of the
        // request back.
        const std::string xml = call.packet.GetDataText();
        call.packet.ClearText();
        call.packet.ClearData();
        call.packet.ClearData2();
        SetDefaultPolicy(call.user.get(), xml, call.commit.Settings());
    });
    kit_.Route(*this, dispatcher, rqSetLocalPolicy, [this](HandlerCall& call) {
        // SetLocalPolicy reads the packet's own buffer through a span, so the data may be cleared
        // only after it returns.
        SetLocalPolicy(call.packet.lpData, call.commit);
        call.packet.ClearText();
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    const auto send = [this](HandlerCall& call) {
        // The token comes from the packet's text, so the container is sealed before that text is
        // cleared.
        SecureBytes sealed = SendLocalPolicy(call.packet.GetText());
        call.packet.ClearText();
        call.packet.lpData = std::move(sealed);
        call.packet.ClearData2();
        call.packet.dwResult = 0;
    };
    kit_.Route(*this, dispatcher, rqGetLocalPolicy, send);
    kit_.Route(*this, dispatcher, rqGetLocalPolicyAdmin, send);
}

void PolicyHandlers::SetDefaultPolicy(const TCRVUserObject* actor, std::string_view xml,
                                      SettingsChanges& changes) {
    const auto document = ParseXmlDocument(xml);
    const pugi::xml_node root = document->document_element();
    // Refused before the storage is touched, so an empty document does not even create the missing
    // policy.
    if (!root) {
        throw Exception("The policy document is empty.");
    }
    const auto storage = env_.data.Storage();
    if (storage->Policies().Empty()) {
        // Named before it is there, so that a refusal takes it away again.
        auto made = std::make_shared<TCRVPolicyObject>();
        changes.Changing(*storage, SettingsChanges::Kind::Policy, made->ID());
        storage->Policies().Append(std::move(made));
    }
    const auto policy = storage->DefaultPolicy();
    changes.Changing(*storage, SettingsChanges::Kind::Policy, policy->ID());
    // Read into a copy first: a document that fails half-way changes nothing.
    TCRVPolicyObject staged;
    // The copy starts from the current values, so a setting the reader leaves alone keeps its
    // value.
    policy->AssignTo(staged);
    ReadPolicyRequestDocument(root, staged);
    // Permissions name the policy by its id; a document cannot change it.
    staged.SetID(policy->ID());
    staged.AssignTo(*policy);
    // Reached only after the new values are in place; a document that raises above sends no alert.
    env_.alerts.EnumAlerts(actor, taServerPolicyModified, env_.texts.Text("IDS_196"), nullptr, {},
                           {}, true);
}

void PolicyHandlers::SetLocalPolicy(std::span<const std::uint8_t> data, RequestCommit& commit) {
    if (data.empty()) {
        return;
    }
    TPolicyContainer policy;
    MemoryStream stream(data);
    policy.LoadFromStream(stream);
    // In force only once the file holds it.
    commit.PutClientPolicy(env_.data, policy);
}

SecureBytes PolicyHandlers::SendLocalPolicy(std::string_view token) const {
    TPolicyContainer sealed;
    sealed.Assign(*env_.data.PolicyContainer());
    sealed.Token = std::string(token);
    MemoryStream stream;
    sealed.SaveToStream(stream);
    // The stream ends with this call, so the reply gets bytes of its own.
    const auto bytes = stream.Bytes();
    return SecureBytes(bytes.begin(), bytes.end());
}

}  // namespace cv
