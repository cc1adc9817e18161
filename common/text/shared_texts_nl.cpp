// Dutch texts both programs show, in the order of the English table.

#include "common/text/shared_text_tables.h"

namespace cv {
namespace {

// Provides the Dutch wording of the shared keys, read through SharedDutchTexts(). The password
// rows work in groups: four rows name one kind of character each, and a heading row goes before
// such a list. strsMasterPasswordMustInclude takes two numbers, the minimum and the number of
// groups, so 3 and 4 give "ten minste 3 van de volgende 4 tekengroepen", while
// strsMasterPasswordMustInclude2 takes none. strsMasterPasswordMeetCompexity has the 3 written
// into its text, so it fits just that minimum and needs no argument. Adding or removing a
// placeholder in one language would put its text out of step with the values supplied for the key.
constexpr TextEntry kSharedDutch[] = {
    {"strSReadOnly", " - [Alleen-lezen]"},
    {"strSEntriesPrinted", "Items van database %s zijn afgedrukt"},
    {"strSEntriesExported", "Items van database %s zijn geëxporteerd"},
    {"strSDisabled", "Uitgeschakeld"},
    {"strSEnabled", "Ingeschakeld"},
    {"strSConnected", "Verbonden"},
    {"strSLocked", "Vergrendeld"},
    {"strSReady", "Gereed"},
    {"strSBackupCreated", "Back-up van de servergegevens."},
    {"strSFolderModified", "Een map is gewijzigd."},
    {"strSFolderDeleted", "Een map is uit een database verwijderd."},
    {"strSFolderAdded", "Er is een nieuwe map aan een database toegevoegd."},
    {"strSServerOptionsModified", "De serverinstellingen zijn gewijzigd."},
    {"strSServerPolicyModified", "Het standaardbeveiligingsbeleid van de server is gewijzigd."},
    {"strSPasswordModified", "Een item is gewijzigd."},
    {"strSPasswordDeleted", "Een item is uit een database verwijderd."},
    {"strSPasswordAdded", "Er is een nieuw item aan een database toegevoegd."},
    {"strSFileSent", "Er is een database naar een gebruiker verzonden."},
    {"strSConnectUser", "Een geregistreerde gebruiker heeft verbinding gemaakt met de server."},
    {"strSConnectAdmin", "De serverbeheerder heeft verbinding gemaakt."},
    {"strSAlertModified", "De eigenschappen van de waarschuwing zijn gewijzigd."},
    {"strSAlertDeleted", "De melding is verwijderd."},
    {"strSAlertAdded", "Er is een nieuwe waarschuwing toegevoegd."},
    {"strSGroupModified", "De eigenschappen van de groep zijn gewijzigd."},
    {"strSGroupDeleted", "Een groep is verwijderd."},
    {"strSGroupAdded", "Er is een nieuwe groep toegevoegd."},
    {"strSUserModified", "De eigenschappen van de gebruiker zijn gewijzigd."},
    {"strSUserDeleted", "Een gebruiker is verwijderd."},
    {"strSUserAdded", "Er is een nieuwe gebruiker toegevoegd."},
    {"strSFileModified", "Toegang geweigerd - al verbonden."},
    {"strSFileDeleted", "Een bestaande database is verwijderd."},
    {"strSFileAdded", "Er is een nieuwe database geïnstalleerd."},
    {"strSFailedConnectClient", "Mislukte verbindingspoging (client)."},
    {"strSFailedConnectAdmin", "Mislukte verbindingspoging (beheerder)."},
    {"strSPasswordAccessed", "Er is een wachtwoorditem geopend."},
    {"strSUserDisabled", "Een gebruiker heeft het toegestane aantal aanmeldpogingen overschreden."},
    {"strSDBSizeChanges", "Kritieke wijziging van de databasegrootte"},
    {"strSMultipleDeletion", "Bulkverwijdering van items"},
    {"strSEntryExpires", "Verlopen van items"},
    {"strsMasterPasswordSpecials", " - Speciale tekens (&, !, #, ...)"},
    {"strsMasterPasswordLows", " - Kleine letters (a-z)"},
    {"strsMasterPasswordNumerals", " - Cijfers (0-9)"},
    {"strsMasterPasswordCaps", " - HOOFDLETTERS (A-Z)"},
    {"strsMasterPasswordMustInclude", "- het bevat ten minste %d van de volgende %d tekengroepen:"},
    {"strsMasterPasswordMustInclude2", "- het bevat de volgende tekengroepen:"},
    {"strsMasterPasswordMinAge", "U kunt de verificatie-instellingen over %d dag(en) wijzigen."},
    {"strsMasterPasswordExpired",
     "Uw hoofdwachtwoord is verlopen. Wijzig het hoofdwachtwoord in het volgende dialoogvenster."},
    {"strsMasterPasswordMeetCompexity",
     "- het bevat ten minste 3 van de volgende tekengroepen: hoofdletters (A-Z), kleine letters "
     "(a-z), cijfers (0-9), speciale tekens (bijv. §, $, !);"},
    {"strsMasterPasswordHistory",
     "- het mag niet gelijk zijn aan een van de %d laatst gebruikte hoofdwachtwoorden;"},
    {"strsMasterPasswordMinLength", "- het bevat ten minste %d tekens;"},
    {"strsMasterPasswordNotMeet",
     "Het ingevoerde wachtwoord voldoet niet aan het beleid voor hoofdwachtwoorden."},
    // The system's error texts, by error number.
    {"SysError2", "Het systeem kan het opgegeven bestand niet vinden."},
    {"SysError3", "Het systeem kan het opgegeven pad niet vinden."},
    {"SysError5", "Toegang geweigerd."},
    {"SysError8", "Er zijn onvoldoende geheugenbronnen beschikbaar om deze opdracht te verwerken."},
    {"SysError12", "De toegangscode is ongeldig."},
    {"SysError13", "De gegevens zijn ongeldig."},
    {"SysError22", "Het apparaat herkent de opdracht niet."},
    {"SysError24",
     "Het programma heeft een opdracht gegeven, maar de lengte van de opdracht is onjuist."},
    {"SysError31", "Een apparaat dat op het systeem is aangesloten, werkt niet."},
    {"SysError50", "De aanvraag wordt niet ondersteund."},
    {"SysError59", "Er is een onverwachte netwerkfout opgetreden."},
    {"SysError80", "Het bestand bestaat al."},
    {"SysError87", "De parameter is onjuist."},
    {"SysError112", "Er is niet genoeg ruimte op de schijf."},
    {"SysError123", "De syntaxis van de bestandsnaam, mapnaam of volumenaam is onjuist."},
    {"SysError161", "Het opgegeven pad is ongeldig."},
    {"SysError1003", "Deze functie kan niet worden voltooid."},
    {"SysError1223", "De bewerking is door de gebruiker geannuleerd."},
    {"SysError1316", "Het opgegeven account bestaat al."},
    {"SysError1317", "Het opgegeven account bestaat niet."},
    {"SysError1318", "De opgegeven groep bestaat al."},
    {"SysError1319", "De opgegeven groep bestaat niet."},
    {"SysError1323",
     "Kan het wachtwoord niet bijwerken. De waarde die als huidig wachtwoord is opgegeven, is "
     "onjuist."},
    {"SysError1326", "De gebruikersnaam of het wachtwoord is onjuist."},
    {"SysError1327",
     "Accountbeperkingen verhinderen dat deze gebruiker zich aanmeldt. Bijvoorbeeld: lege "
     "wachtwoorden zijn niet toegestaan, de aanmeldingstijden zijn beperkt of er is een "
     "beleidsbeperking afgedwongen."},
    {"SysError1331",
     "Deze gebruiker kan zich niet aanmelden omdat dit account momenteel is uitgeschakeld."},
    {"SysError1371", "Deze bewerking kan niet worden uitgevoerd op ingebouwde accounts."},
    {"SysError1380", "Een aanmeldingsaanvraag bevatte een ongeldig aanmeldingstype."},
    {"SysError1385",
     "Aanmeldingsfout: aan de gebruiker is het aangevraagde aanmeldingstype op deze computer niet "
     "toegekend."},
    {"SysError1761", "Het item is niet gevonden."},
    {"SysError1821", "Het aangevraagde verificatieniveau wordt niet ondersteund."},
    {"SysError1911", "Het opgegeven object is niet gevonden."},
    {"SysError2147649733", "De grootte mag niet groter zijn dan 64 kB."},
    {"SysErrorOther", "Systeemfout %u."},
};

}  // namespace

// Exposes the Dutch rows as a read-only view of static data, ready for use at any point of the
// program's run. A key that has no Dutch row is looked up in English next, and if English lacks it
// too, TextCatalogue::Text returns the key itself, so a user would see a name such as "strSReady"
// on the screen. A new shared key therefore needs a row in the English table first and then one
// here. The table makes no check for duplicate keys itself; of two rows with the same key, the
// catalogue's emplace would keep the earlier one.
std::span<const TextEntry> SharedDutchTexts() noexcept {
    // Returning the array by name copies no entries; the span holds a pointer to the first row and
    // the number of rows, both known at compile time. It must go on naming an object with static
    // storage, as a span does not extend the life of what it points to. The closing SysErrorOther
    // row has to keep its %u, since that is where the number of an unlisted error appears: for
    // code 7, ErrorText finds it at position 12 of "Systeemfout %u." and returns "Systeemfout 7.".
    return kSharedDutch;
}

}  // namespace cv
