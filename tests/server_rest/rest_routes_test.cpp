#include "server/rest/rest_routes.h"

#include <gtest/gtest.h>

#include <string>

#include "server/rest/rest_api.h"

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

// What the envelope relies on: an API row has a handler, a row with a
// database needs a signed-in caller and a storage lock to look it up under.
TEST(RestRoutes, RowsAreWhole) {
    for (const RestRoute& route : RestRoutes()) {
        SCOPED_TRACE(std::string(route.version) + "/" + std::string(route.name));
        EXPECT_EQ(route.area == RestArea::Api, route.handler != nullptr);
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
