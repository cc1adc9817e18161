#include "common/passfile/passfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/passfile/kdf.h"
#include "common/passfile/second_key_cache.h"
#include "common/passfile/utils.h"
#include "platform/datetime.h"
#include "platform/safe_write.h"

namespace cv {
namespace {

TEST(PassFileModel, Defaults) {
    const TDateTime before = Now();
    TPassFile db;
    EXPECT_GE(db.LastModified, before - 1.0 / 86400);
    EXPECT_LE(db.LastModified, Now());
    EXPECT_EQ(db.MaxHistory, 7);
    EXPECT_EQ(db.RecycleKeepNumber, 1000);
    EXPECT_EQ(db.InfoClasses, 0x7FFFFFFFu);
    EXPECT_EQ(db.AccessRights, 0xFFFFFFFFu);
    EXPECT_EQ(db.ImageIndex, -1);
    EXPECT_TRUE(db.KeepHistory);
    EXPECT_EQ(db.KDFIterations, 0);
    EXPECT_EQ(db.EncType, etAES_ECB);
    EXPECT_EQ(db.KDFType, kdfLMD);
    EXPECT_EQ(db.AuthType, atPasswordOnly);
    EXPECT_EQ(db.BackupLocation, flLocal);
    EXPECT_TRUE(db.PolicyForce && db.DictionaryCheck && db.PolicyIncludeAtLeast);
    EXPECT_EQ(db.PolicyMinLength, 10);
    EXPECT_EQ(db.PolicyMinGroups, 3);
    EXPECT_EQ(db.PolicySelectedGroups, 15);
    EXPECT_FALSE(db.MustUseSecondPass);
    EXPECT_FALSE(db.AccessPolicy);
    EXPECT_TRUE(db.CanRead && db.CanModify && db.CanDelete && db.CanInsert && db.CanSecondPass &&
                db.CanAddonFill && db.CanAddonSuggest);
    EXPECT_FALSE(db.CanShare || db.CanSeal || db.CanRecycleBin || db.Modified || db.NeedConversion);
    EXPECT_TRUE(db.FingerPrint.empty());
    EXPECT_TRUE(db.TrashCan().IsTrash());
    EXPECT_TRUE(db.InfoTemplates().IsTemplates());
    EXPECT_FALSE(db.Passwords().IsTrash() || db.Passwords().IsTemplates());
    EXPECT_EQ(db.Passwords().Database(), &db);
    EXPECT_EQ(db.TrashCan().Database(), &db);
    EXPECT_EQ(db.InfoTemplates().Database(), &db);
}

TEST(PassFileModel, PublishedProperties) {
    TPassFile db;
    const TClassInfo& info = db.ClassInfo();
    std::vector<std::string> names;
    for (const TPropInfo* p : info.Properties()) {
        names.push_back(p->Name());
    }
    ASSERT_GE(names.size(), 12u);
    EXPECT_EQ(names[0], "Passwords");
    EXPECT_EQ(names[11], "AccessPermissions");
    EXPECT_EQ(names[12], "FingerPrint");

    // The legacy reader fills a database through these.
    info.FindProperty("recyclekeepnumber")->SetOrd(db, 5);
    EXPECT_EQ(db.RecycleKeepNumber, 5);
    info.FindProperty("AccessRights")->SetOrd(db, -2);
    EXPECT_EQ(db.AccessRights, 0xFFFFFFFEu);
    info.FindProperty("KDFType")->SetOrd(db, 1);
    EXPECT_EQ(db.KDFType, kdfPBKDF2);
    info.FindProperty("SitesToIgnore")->Lines(db) = {"b", "a"};
    EXPECT_EQ(db.SitesToIgnore().size(), 2u);
    info.FindProperty("Passwords")->AddItem(db);
    EXPECT_EQ(db.Passwords().Count(), 1u);
    EXPECT_FALSE(info.FindProperty("CanRead")->IsStored(db));
    EXPECT_TRUE(info.FindProperty("MaxHistory")->IsDefault(db));
}

}  // namespace
}  // namespace cv
