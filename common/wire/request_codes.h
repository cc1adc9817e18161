#pragma once
// The one vocabulary of request codes shared by the console, the server and
// the mirror link; the result codes come with them.

#include <cstdint>

#include "common/wire/result_codes.h"

namespace cv {

// Request codes (dwRequestType).
inline constexpr std::uint32_t rqServerQuery = 0x18000;
inline constexpr std::uint32_t rqLoginWindows = 0x18001;
inline constexpr std::uint32_t rqGetDatabaseRights = 0x18002;
inline constexpr std::uint32_t rqDownloadDatabase = 0x18003;
inline constexpr std::uint32_t rqDeleteUser = 0x18008;
inline constexpr std::uint32_t rqGetUsers = 0x18010;
inline constexpr std::uint32_t rqModifyUser = 0x18012;
inline constexpr std::uint32_t rqModifyDatabase = 0x18013;
inline constexpr std::uint32_t rqAddUser = 0x18014;
inline constexpr std::uint32_t rqDeleteDatabase = 0x18015;
inline constexpr std::uint32_t rqPauseServer = 0x18016;
inline constexpr std::uint32_t rqContinueServer = 0x18017;
inline constexpr std::uint32_t rqShutdownServer = 0x18018;
inline constexpr std::uint32_t rqRestartServer = 0x18019;
inline constexpr std::uint32_t rqGetServerStatus = 0x18020;
inline constexpr std::uint32_t rqGetAllInfo = 0x18021;
inline constexpr std::uint32_t rqLoginServerManager = 0x18023;
inline constexpr std::uint32_t rqGetLogFileName = 0x18025;
inline constexpr std::uint32_t rqGetServerOptions = 0x18027;
inline constexpr std::uint32_t rqSetServerOptions = 0x18028;
inline constexpr std::uint32_t rqGetGroups = 0x18029;
inline constexpr std::uint32_t rqLoginMobile = 0x1802A;
inline constexpr std::uint32_t rqLoginWindowsCE = 0x1802B;
inline constexpr std::uint32_t rqLoginAndroid = 0x1802C;
inline constexpr std::uint32_t rqLoginIOS = 0x1802D;
inline constexpr std::uint32_t rqLoginMacOS = 0x1802E;
inline constexpr std::uint32_t rqMirrorLogin = 0x1802F;
inline constexpr std::uint32_t rqDeleteGroup = 0x18030;
inline constexpr std::uint32_t rqAddGroup = 0x18031;
inline constexpr std::uint32_t rqModifyGroup = 0x18032;
inline constexpr std::uint32_t rqGetDatabases = 0x18033;
inline constexpr std::uint32_t rqCloseDatabase = 0x18034;
inline constexpr std::uint32_t rqGetDatabaseTree = 0x18035;
inline constexpr std::uint32_t rqAddPermission = 0x18036;
inline constexpr std::uint32_t rqModifyPermission = 0x18037;
inline constexpr std::uint32_t rqDeletePermissions = 0x18038;
inline constexpr std::uint32_t rqDeleteEntryPermissions = 0x18039;
inline constexpr std::uint32_t rqGetAlerts = 0x18049;
inline constexpr std::uint32_t rqDeleteAlert = 0x18050;
inline constexpr std::uint32_t rqAddAlert = 0x18051;
inline constexpr std::uint32_t rqModifyAlert = 0x18052;
inline constexpr std::uint32_t rqDisconnectUser = 0x18055;
inline constexpr std::uint32_t rqResetTwoFactor = 0x18060;
inline constexpr std::uint32_t rqSynchronizeUser = 0x18061;
inline constexpr std::uint32_t rqSynchronizeGroup = 0x18062;
inline constexpr std::uint32_t rqGetMirrorSettings = 0x18080;
inline constexpr std::uint32_t rqSetMirrorSettings = 0x18081;
inline constexpr std::uint32_t rqChangePassword = 0x18082;
inline constexpr std::uint32_t rqModifyEntry = 0x18101;
inline constexpr std::uint32_t rqAddEntry = 0x18102;
inline constexpr std::uint32_t rqLockEntry = 0x18103;
inline constexpr std::uint32_t rqUnlockEntry = 0x18104;
inline constexpr std::uint32_t rqDeleteEntry = 0x18105;
inline constexpr std::uint32_t rqDeleteFolder = 0x18106;
inline constexpr std::uint32_t rqInsertEntry = 0x18107;
inline constexpr std::uint32_t rqRenameFolder = 0x18108;
inline constexpr std::uint32_t rqMoveEntry = 0x18109;
inline constexpr std::uint32_t rqSetIcon = 0x1810A;
inline constexpr std::uint32_t rqHideIcon = 0x1810B;
inline constexpr std::uint32_t rqModifyFolder = 0x1810C;
inline constexpr std::uint32_t rqImportEntries = 0x1810D;
inline constexpr std::uint32_t rqGetPolicies = 0x18110;
inline constexpr std::uint32_t rqSetDefaultPolicy = 0x18111;
inline constexpr std::uint32_t rqLoginDownloadDatabase = 0x18113;
inline constexpr std::uint32_t rqDeleteEntries = 0x18115;
inline constexpr std::uint32_t rqGetDatabaseProperties = 0x18116;
inline constexpr std::uint32_t rqChangeDatabasePassword = 0x18120;
inline constexpr std::uint32_t rqAddTenant = 0x18121;
inline constexpr std::uint32_t rqModifyTenant = 0x18122;
inline constexpr std::uint32_t rqDeleteTenant = 0x18123;
inline constexpr std::uint32_t rqAddOidcProvider = 0x18125;
inline constexpr std::uint32_t rqModifyOidcProvider = 0x18126;
inline constexpr std::uint32_t rqDeleteOidcProvider = 0x18127;
inline constexpr std::uint32_t rqSetDatabaseProperties = 0x18130;
inline constexpr std::uint32_t rqCreateServerCertificate = 0x18131;
inline constexpr std::uint32_t rqCreateCACertificate = 0x18132;
inline constexpr std::uint32_t rqMoveToTrash = 0x18133;
inline constexpr std::uint32_t rqRestoreFromTrash = 0x18134;
inline constexpr std::uint32_t rqAddCategory = 0x18200;
inline constexpr std::uint32_t rqDeleteCategory = 0x18201;
inline constexpr std::uint32_t rqClearCategories = 0x18202;
inline constexpr std::uint32_t rqSetGenTemplate = 0x18210;
inline constexpr std::uint32_t rqDeleteGenTemplate = 0x18211;
inline constexpr std::uint32_t rqAccessEntry = 0x18300;
inline constexpr std::uint32_t rqRequestSealedAccess = 0x18301;
inline constexpr std::uint32_t rqBreakSeal = 0x18302;
inline constexpr std::uint32_t rqNotifyPrinted = 0x18310;
inline constexpr std::uint32_t rqNotifyExported = 0x18311;
inline constexpr std::uint32_t rqCreateSharedLink = 0x18320;
inline constexpr std::uint32_t rqUploadDocument = 0x18400;
inline constexpr std::uint32_t rqDownloadDocument = 0x18401;
inline constexpr std::uint32_t rqUploadDatabase = 0x18402;
inline constexpr std::uint32_t rqCreateDatabase = 0x18403;
inline constexpr std::uint32_t rqCreatePrivateDatabase = 0x18404;
inline constexpr std::uint32_t rqGetLocalPolicy = 0x18501;
inline constexpr std::uint32_t rqGetLocalPolicyAdmin = 0x18502;
inline constexpr std::uint32_t rqSetLocalPolicy = 0x18503;
inline constexpr std::uint32_t rqGetOverviewJson = 0x18504;
inline constexpr std::uint32_t rqGetUsersJson = 0x18505;
inline constexpr std::uint32_t rqNegotiateTransport = 0x18601;
inline constexpr std::uint32_t rqExchangeKey = 0x18602;
inline constexpr std::uint32_t rqSspiLoginWindows = 0x18611;
inline constexpr std::uint32_t rqSspiContinueWindows = 0x18612;
inline constexpr std::uint32_t rqSspiLoginWindowsCE = 0x18613;
inline constexpr std::uint32_t rqSspiContinueWindowsCE = 0x18614;
inline constexpr std::uint32_t rqSspiLoginServerManager = 0x18615;
inline constexpr std::uint32_t rqSspiContinueServerManager = 0x18616;
inline constexpr std::uint32_t rqAzureLoginWindows = 0x18621;
inline constexpr std::uint32_t rqAzureAccessLoginWindows = 0x18622;
inline constexpr std::uint32_t rqAzureLoginWindowsCE = 0x18623;
inline constexpr std::uint32_t rqAzureAccessLoginWindowsCE = 0x18624;
inline constexpr std::uint32_t rqAzureLoginServerManager = 0x18625;
inline constexpr std::uint32_t rqGetOidcProviders = 0x18630;
inline constexpr std::uint32_t rqOidcLoginWindows = 0x18631;
inline constexpr std::uint32_t rqOidcLoginWindowsCE = 0x18632;
inline constexpr std::uint32_t rqOidcLoginServerManager = 0x18633;
inline constexpr std::uint32_t rqMirrorHello = 0x18701;
inline constexpr std::uint32_t rqMirrorPutObject = 0x18702;
inline constexpr std::uint32_t rqMirrorGetObject = 0x18703;

// Set on any request code by a client that replays a change made offline.
inline constexpr std::uint32_t rqOfflineFlag = 0x10000000;

}  // namespace cv
