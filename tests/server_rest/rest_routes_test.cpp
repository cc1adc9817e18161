#include "server/rest/rest_routes.h"

#include <gtest/gtest.h>

#include <string>

#include "server/rest/rest_api.h"
#include "server/rest/scim_endpoints.h"

namespace cv::rest_routes_test {
namespace {

// Which row a request reaches, by its path and query: the folders wherever
// they stand, the API's commands in any case, the catch-alls last.
TEST(RestRoutes, EachPathReachesItsRow) {
    const struct {
        std::string_view path;
        std::string_view query;
        RestArea area;
        RestApiHandler handler;
    } cases[] = {
        {"/v1.0/file/ico3.svg", "", RestArea::Files, nullptr},
        {"/scim/x/file/y", "", RestArea::Files, nullptr},
        {"/V1.0/TEMP/x.png", "", RestArea::TempImages, nullptr},
        {"/v1.0/shared/abc", "", RestArea::SharedLinks, nullptr},
        {"/scim/v2/Users", "filter=x", RestArea::Scim, nullptr},
        {"/v1.0/login", "", RestArea::Api, &RestApi::Login},
        {"/v1.0/list", "", RestArea::Api, &RestApi::ListDatabases},
        {"/v1.0/list", "db=undefined", RestArea::Api, &RestApi::ListDatabases},
        {"/v1.0/list", "db=%zz", RestArea::Api, &RestApi::ListDatabases},
        {"/v1.0/list", "folder=1&db=A1", RestArea::Api, &RestApi::ListFolder},
        {"/V1.0/Search/", "", RestArea::Api, &RestApi::SearchEntries},
        {"/v1.0/searchx", "", RestArea::Api, &RestApi::UnknownCommand},
        {"/v1.0", "", RestArea::Api, &RestApi::UnknownCommand},
        {"/v2.0/users/123", "", RestArea::Api, &RestApi::UsersV2},
        {"/v2.0/other", "", RestArea::Api, &RestApi::NoAnswer},
        {"/v1.0x/search", "", RestArea::Api, &RestApi::NoAnswer},
        {"/", "", RestArea::Api, &RestApi::NoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + "?" + std::string(c.query));
        const RestRoute& route = FindRestRoute("GET", c.path, c.query);
        EXPECT_EQ(route.area, c.area);
        EXPECT_TRUE(route.handler == c.handler);
        EXPECT_EQ(route.atOnce, c.area == RestArea::Files || c.area == RestArea::TempImages);
    }
}

// SCIM's resources are rows of their own, found wherever "scim" stands and
// with or without the version; any other SCIM path reaches the area's row
// without a handler, which refuses it.
TEST(RestRoutes, ScimResourcesHaveRowsOfTheirOwn) {
    const struct {
        std::string_view path;
        ScimHandler handler;
    } cases[] = {
        {"/scim/v2/ServiceProviderConfig", &ScimEndpoints::ServiceProviderConfig},
        {"/scim/resourcetypes", &ScimEndpoints::ResourceTypes},
        {"/scim/v2/Schemas/urn:x", &ScimEndpoints::ScimSchemas},
        {"/base/SCIM/V2/Users/42", &ScimEndpoints::ScimUsers},
        {"//scim//Groups/", &ScimEndpoints::ScimGroups},
        {"/scim/v2/Users/42/more", &ScimEndpoints::ScimUsers},
        {"/scim/v2/", nullptr},
        {"/scim/v2/Devices", nullptr},
        {"/scim/Users2", nullptr},
        {"/users/scim/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const RestRoute& route = FindRestRoute("GET", c.path, "");
        EXPECT_EQ(route.area, RestArea::Scim);
        EXPECT_TRUE(route.scimHandler == c.handler);
        EXPECT_TRUE(route.handler == nullptr);
    }
    const struct {
        std::string_view path;
        std::string_view resource;
        std::string_view id;
        bool more;
    } splits[] = {
        {"/scim/v2/Users/7", "Users", "7", false},
        {"/x/scim/Groups", "Groups", "", false},
        {"/scim/v2/v2", "v2", "", false},
        {"/scim/a/b/c", "a", "b", true},
        {"/v2/Users", "", "", false},
    };
    for (const auto& c : splits) {
        SCOPED_TRACE(c.path);
        const ScimPath split = SplitScimPath(c.path);
        EXPECT_EQ(split.resource, c.resource);
        EXPECT_EQ(split.id, c.id);
        EXPECT_EQ(split.more, c.more);
    }
}

// What the envelope relies on: an API row has a handler, a row with a
// database needs a signed-in caller and a storage lock to look it up under.
TEST(RestRoutes, RowsAreWhole) {
    for (const RestRoute& route : RestRoutes()) {
        SCOPED_TRACE(std::string(route.version) + "/" + std::string(route.name));
        EXPECT_EQ(route.area == RestArea::Api, route.handler != nullptr);
        EXPECT_EQ(route.match == RestMatch::ScimResource, route.scimHandler != nullptr);
        if (route.database != RestDatabase::None) {
            EXPECT_TRUE(route.signedIn);
            EXPECT_NE(route.storageLock, StorageLock::None);
            EXPECT_NE(route.rights, 0u);
        }
        if (route.audit != RestAudit::None) {
            EXPECT_NE(route.auditEvent, 0);
        }
    }
    EXPECT_EQ(RestRoutes().back().match, RestMatch::Any);
}

}  // namespace
}  // namespace cv::rest_routes_test
