#pragma once
// The options the settings file holds, each under the settings' name and the
// options document's: the options view reads them from the settings and the
// options request writes them back, both over this one list, so that a new
// option is one line here.

#include "common/model/server_options_document.h"
#include "server/core/server_settings.h"

namespace cv {

// Calls visit(setting, option) with the two member pointers of every such
// option; a folder is a path in the settings and a text in the document.
template <class Visit>
void ForEachSettingsOption(Visit&& visit) {
    visit(&TServerSettings::Language, &ServerOptionValues::Language);
    visit(&TServerSettings::PortNumber, &ServerOptionValues::PortNumber);
    visit(&TServerSettings::PortSrvMan, &ServerOptionValues::PortSrvMan);
    visit(&TServerSettings::PortREST, &ServerOptionValues::PortREST);
    visit(&TServerSettings::IPv, &ServerOptionValues::IPv);
    visit(&TServerSettings::DisconnectMode, &ServerOptionValues::DisconnectMode);
    visit(&TServerSettings::AutoDisconnectClients, &ServerOptionValues::AutoDisconnectClients);
    visit(&TServerSettings::AutoDisconnectClientsInterval,
          &ServerOptionValues::AutoDisconnectClientsInterval);
    visit(&TServerSettings::CloseDBbyDisconnect, &ServerOptionValues::CloseDBbyDisconnect);
    // The storage keeps a FailedLogins of its own that nothing reads; the
    // sign-in counts against the settings file's value.
    visit(&TServerSettings::UserFailedLogins, &ServerOptionValues::FailedLogins);
    visit(&TServerSettings::IpLoginAttempts, &ServerOptionValues::IpLoginAttempts);
    visit(&TServerSettings::IpLoginInterval, &ServerOptionValues::IpLoginInterval);
    visit(&TServerSettings::IpUnblockAfter, &ServerOptionValues::IpUnblockAfter);
    visit(&TServerSettings::AutoSyncAD, &ServerOptionValues::AutoSyncAD);
    visit(&TServerSettings::AutoSyncInterval, &ServerOptionValues::AutoSyncIntervalAD);
    visit(&TServerSettings::ADprotocol, &ServerOptionValues::ADprotocol);
    visit(&TServerSettings::ServerName, &ServerOptionValues::ServerName);
    visit(&TServerSettings::AutoSyncAzure, &ServerOptionValues::AutoSyncAzure);
    visit(&TServerSettings::AutoSyncIntervalAzure, &ServerOptionValues::AutoSyncIntervalAzure);
    visit(&TServerSettings::UseSSLforLDAP, &ServerOptionValues::UseSSLforLDAP);
    visit(&TServerSettings::KeepAlive, &ServerOptionValues::KeepAlive);
    visit(&TServerSettings::KeepAliveTime, &ServerOptionValues::KeepAliveTime);
    visit(&TServerSettings::KeepAliveInterval, &ServerOptionValues::KeepAliveInterval);
    visit(&TServerSettings::SSPIPackage, &ServerOptionValues::SSPIPackage);
    visit(&TServerSettings::SSPITarget, &ServerOptionValues::SSPITarget);
    visit(&TServerSettings::UseNewLogFile, &ServerOptionValues::UseNewLogFile);
    visit(&TServerSettings::MaxLogSize, &ServerOptionValues::MaxLogSize);
    visit(&TServerSettings::LogKeepLast, &ServerOptionValues::LogKeepLast);
    visit(&TServerSettings::SysLog, &ServerOptionValues::SysLog);
    visit(&TServerSettings::SysLogProtocol, &ServerOptionValues::SysLogProtocol);
    visit(&TServerSettings::SysLogFormat, &ServerOptionValues::SysLogFormat);
    visit(&TServerSettings::SysLogAddress, &ServerOptionValues::SysLogAddress);
    visit(&TServerSettings::SysLogPort, &ServerOptionValues::SysLogPort);
    visit(&TServerSettings::AutoBackup, &ServerOptionValues::AutoBackup);
    visit(&TServerSettings::BackupRegular, &ServerOptionValues::BackupRegular);
    visit(&TServerSettings::BackupHours, &ServerOptionValues::BackupHours);
    visit(&TServerSettings::BackupFrom, &ServerOptionValues::BackupFrom);
    visit(&TServerSettings::BackupTo, &ServerOptionValues::BackupTo);
    visit(&TServerSettings::BackupLog, &ServerOptionValues::BackupLog);
    visit(&TServerSettings::LimitNumberBackups, &ServerOptionValues::LimitNumberBackups);
    visit(&TServerSettings::DeleteOldBackups, &ServerOptionValues::DeleteOldBackups);
    visit(&TServerSettings::SSLCertFile, &ServerOptionValues::SSLCertFile);
    visit(&TServerSettings::SSLKeyFile, &ServerOptionValues::SSLKeyFile);
    visit(&TServerSettings::SSLCAFile, &ServerOptionValues::SSLCAFile);
    visit(&TServerSettings::AccessOrigin, &ServerOptionValues::AccessOrigin);
    visit(&TServerSettings::SSLCertFileREST, &ServerOptionValues::SSLCertFileREST);
    visit(&TServerSettings::SSLKeyFileREST, &ServerOptionValues::SSLKeyFileREST);
    visit(&TServerSettings::SSLCAFileREST, &ServerOptionValues::SSLCAFileREST);
}

}  // namespace cv
