// The policy actions' payloads: the default policy's request document and
// the client policy container's bytes in both directions.

#include "console/models/policies/policy_requests.h"
#include "common/model/request_documents.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "common/model/policies.h"
#include "common/model/policy_container.h"

namespace cv::policy_requests_test {
namespace {

TEST(PolicyRequests, ServerPolicyDocumentCarriesThePolicyOnItsRoot) {
    TCRVPolicyObject policy;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(PolicyRequestDocument(policy).c_str()));
    const pugi::xml_node root = document.document_element();
    EXPECT_STREQ(root.name(), "ROZazavaInfo");
    EXPECT_FALSE(root.first_child());
    // What the server reads back is the policy that was written.
    TCRVPolicyObject read;
    read.LoadFromXML(root);
    EXPECT_EQ(PolicyRequestDocument(read), PolicyRequestDocument(policy));
}

TEST(PolicyRequests, ContainerBytesRoundTripAndNoBytesChangeNothing) {
    TPolicyContainer sent;
    sent.Active = true;
    sent.Token = "machine:1000";
    sent.MasterPassword.MinLength = 14;
    const SecureBytes bytes = LocalPolicyBytes(sent);
    ASSERT_FALSE(bytes.empty());

    TPolicyContainer received;
    LoadLocalPolicy(received, bytes);
    EXPECT_TRUE(received.Active);
    EXPECT_EQ(received.Token, "machine:1000");
    EXPECT_EQ(received.MasterPassword.MinLength, 14);

    // An empty reply (nothing stored on the server) keeps what the console holds.
    LoadLocalPolicy(received, {});
    EXPECT_EQ(received.MasterPassword.MinLength, 14);
    const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_ANY_THROW(LoadLocalPolicy(received, junk));
}

}  // namespace
}  // namespace cv::policy_requests_test
