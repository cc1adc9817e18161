// German texts both programs show, in the order of the English table.

#include "common/text/shared_text_tables.h"

namespace cv {
namespace {

// Gives the German wording for keys that the text lookup resolves: status words, event messages,
// master password rules and system errors. Each row pairs a key with its text, and
// SharedGermanTexts() hands the rows out. An absent row or an empty text does not make a lookup
// fail; TextCatalogue::Find then answers in English, so the gap shows up as an English phrase
// among German ones. Placeholders must keep their kind, number and order: filled from left to
// right with 3 and 4, strsMasterPasswordMustInclude reads "mindestens 3 der folgenden 4
// Zeichengruppen", and swapped values would ask for 4 out of 3.
constexpr TextEntry kSharedGerman[] = {
    {"strSReadOnly", " - [Schreibgeschützt]"},
    {"strSEntriesPrinted", "Einträge der Datenbank %s wurden gedruckt"},
    {"strSEntriesExported", "Einträge der Datenbank %s wurden exportiert"},
    {"strSDisabled", "Deaktiviert"},
    {"strSEnabled", "Aktiviert"},
    {"strSConnected", "Verbunden"},
    {"strSLocked", "Gesperrt"},
    {"strSReady", "Bereit"},
    {"strSBackupCreated", "Sicherung der Serverdaten."},
    {"strSFolderModified", "Ein Ordner wurde geändert."},
    {"strSFolderDeleted", "Ein Ordner wurde aus einer Datenbank gelöscht."},
    {"strSFolderAdded", "Ein neuer Ordner wurde einer Datenbank hinzugefügt."},
    {"strSServerOptionsModified", "Die Servereinstellungen wurden geändert."},
    {"strSServerPolicyModified",
     "Die Standard-Sicherheitsrichtlinien des Servers wurden geändert."},
    {"strSPasswordModified", "Ein Eintrag wurde geändert."},
    {"strSPasswordDeleted", "Ein Eintrag wurde aus einer Datenbank gelöscht."},
    {"strSPasswordAdded", "Ein neuer Eintrag wurde einer Datenbank hinzugefügt."},
    {"strSFileSent", "Eine Datenbank wurde an einen Benutzer gesendet."},
    {"strSConnectUser", "Ein registrierter Benutzer hat sich mit dem Server verbunden."},
    {"strSConnectAdmin", "Der Serveradministrator hat sich verbunden."},
    {"strSAlertModified", "Die Eigenschaften der Benachrichtigung wurden geändert."},
    {"strSAlertDeleted", "Die Benachrichtigung wurde gelöscht."},
    {"strSAlertAdded", "Eine neue Benachrichtigung wurde hinzugefügt."},
    {"strSGroupModified", "Die Eigenschaften der Gruppe wurden geändert."},
    {"strSGroupDeleted", "Eine Gruppe wurde gelöscht."},
    {"strSGroupAdded", "Eine neue Gruppe wurde hinzugefügt."},
    {"strSUserModified", "Die Eigenschaften des Benutzers wurden geändert."},
    {"strSUserDeleted", "Ein Benutzer wurde gelöscht."},
    {"strSUserAdded", "Ein neuer Benutzer wurde hinzugefügt."},
    {"strSFileModified", "Zugriff verweigert - bereits verbunden."},
    {"strSFileDeleted", "Eine vorhandene Datenbank wurde gelöscht."},
    {"strSFileAdded", "Eine neue Datenbank wurde installiert."},
    {"strSFailedConnectClient", "Fehlgeschlagener Verbindungsversuch (Client)."},
    {"strSFailedConnectAdmin", "Fehlgeschlagener Verbindungsversuch (Administrator)."},
    {"strSPasswordAccessed", "Auf einen Passworteintrag wurde zugegriffen."},
    {"strSUserDisabled",
     "Ein Benutzer hat die zulässige Anzahl von Anmeldeversuchen überschritten."},
    {"strSDBSizeChanges", "Kritische Änderung der Datenbankgröße"},
    {"strSMultipleDeletion", "Massenlöschung von Einträgen"},
    {"strSEntryExpires", "Ablauf von Einträgen"},
    {"strsMasterPasswordSpecials", " - Sonderzeichen (&, !, #, ...)"},
    {"strsMasterPasswordLows", " - Kleinbuchstaben (a-z)"},
    {"strsMasterPasswordNumerals", " - Ziffern (0-9)"},
    {"strsMasterPasswordCaps", " - GROSSBUCHSTABEN (A-Z)"},
    {"strsMasterPasswordMustInclude",
     "- es enthält mindestens %d der folgenden %d Zeichengruppen:"},
    {"strsMasterPasswordMustInclude2", "- es enthält die folgenden Zeichengruppen:"},
    {"strsMasterPasswordMinAge", "Sie können die Anmeldeeinstellungen in %d Tag(en) ändern."},
    {"strsMasterPasswordExpired",
     "Ihr Master-Passwort ist abgelaufen. Bitte ändern Sie das Master-Passwort im nächsten "
     "Dialogfeld."},
    {"strsMasterPasswordMeetCompexity",
     "- es enthält mindestens 3 der folgenden Zeichengruppen: Großbuchstaben (A-Z), "
     "Kleinbuchstaben (a-z), Ziffern (0-9), Sonderzeichen (z. B. §, $, !);"},
    {"strsMasterPasswordHistory",
     "- es darf keinem der %d zuletzt verwendeten Master-Passwörter entsprechen;"},
    {"strsMasterPasswordMinLength", "- es enthält mindestens %d Zeichen;"},
    {"strsMasterPasswordNotMeet",
     "Das eingegebene Passwort entspricht nicht der Richtlinie für Master-Passwörter."},
    // The system's error texts, by error number.
    {"SysError2", "Das System kann die angegebene Datei nicht finden."},
    {"SysError3", "Das System kann den angegebenen Pfad nicht finden."},
    {"SysError5", "Zugriff verweigert."},
    {"SysError8", "Nicht genügend Speicherressourcen, um diesen Befehl zu verarbeiten."},
    {"SysError12", "Der Zugriffscode ist ungültig."},
    {"SysError13", "Die Daten sind ungültig."},
    {"SysError22", "Das Gerät erkennt den Befehl nicht."},
    {"SysError24", "Das Programm hat einen Befehl mit falscher Länge ausgegeben."},
    {"SysError31", "Ein an das System angeschlossenes Gerät funktioniert nicht."},
    {"SysError50", "Die Anforderung wird nicht unterstützt."},
    {"SysError59", "Unerwarteter Netzwerkfehler."},
    {"SysError80", "Die Datei ist bereits vorhanden."},
    {"SysError87", "Falscher Parameter."},
    {"SysError112", "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden."},
    {"SysError123",
     "Die Syntax für den Dateinamen, Verzeichnisnamen oder die Datenträgerbezeichnung ist falsch."},
    {"SysError161", "Der angegebene Pfad ist ungültig."},
    {"SysError1003", "Die Funktion kann nicht abgeschlossen werden."},
    {"SysError1223", "Der Vorgang wurde vom Benutzer abgebrochen."},
    {"SysError1316", "Das angegebene Konto ist bereits vorhanden."},
    {"SysError1317", "Das angegebene Konto ist nicht vorhanden."},
    {"SysError1318", "Die angegebene Gruppe ist bereits vorhanden."},
    {"SysError1319", "Die angegebene Gruppe ist nicht vorhanden."},
    {"SysError1323",
     "Das Passwort kann nicht aktualisiert werden. Der als aktuelles Passwort angegebene Wert ist "
     "falsch."},
    {"SysError1326", "Der Benutzername oder das Passwort ist falsch."},
    {"SysError1327",
     "Kontoeinschränkungen verhindern die Anmeldung dieses Benutzers. Beispiel: Leere Passwörter "
     "sind nicht zulässig, die Anmeldezeiten sind beschränkt, oder eine Richtlinieneinschränkung "
     "wurde erzwungen."},
    {"SysError1331",
     "Dieser Benutzer kann sich nicht anmelden, weil das Konto zurzeit deaktiviert ist."},
    {"SysError1371", "Dieser Vorgang kann nicht für integrierte Konten ausgeführt werden."},
    {"SysError1380", "Eine Anmeldeanforderung enthielt einen ungültigen Anmeldetyp."},
    {"SysError1385",
     "Anmeldung fehlgeschlagen: Dem Benutzer wurde der angeforderte Anmeldetyp auf diesem Computer "
     "nicht gewährt."},
    {"SysError1761", "Der Eintrag wurde nicht gefunden."},
    {"SysError1821", "Die angeforderte Authentifizierungsstufe wird nicht unterstützt."},
    {"SysError1911", "Das angegebene Objekt wurde nicht gefunden."},
    {"SysError2147649733", "Die Größe darf 64 KB nicht überschreiten."},
    {"SysErrorOther", "Systemfehler %u."},
};

}  // namespace

// Lends out the whole German table without copying a row. The array is constexpr at namespace
// scope, so it is set up at compile time and lasts until the program ends; a call made during
// start-up from another source file already finds the rows in place. The unnamed namespace hides
// kSharedGerman from other sources, which leaves this function as the way to reach it. Once the
// rows are in a TextCatalogue, code 5 gives "Zugriff verweigert.", while a code without a row in
// any table, say 7, ends at SysErrorOther, where the %u at position 13 is replaced to give
// "Systemfehler 7.".
std::span<const TextEntry> SharedGermanTexts() noexcept {
    // The array converts to a span that takes its length from the array type, so a row added to
    // the table is included with no count to update. The span points at the rows themselves: if
    // the table were made a local variable of this function, the result would dangle on return.
    // Entries are const and nothing here writes, so callers can share the view without a lock.
    // Lookup by key does not depend on the position of a row, but keeping the English order lets
    // the language tables be compared side by side when a key is added or removed.
    return kSharedGerman;
}

}  // namespace cv
