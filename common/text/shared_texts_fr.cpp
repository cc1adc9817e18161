// French texts both programs show, in the order of the English table.

#include "common/text/shared_text_tables.h"

namespace cv {
namespace {

// Carries the French wording of the shared keys as plain narrow literals. The accented letters
// therefore reach the program as whatever bytes the compiler's character set settings produce, and
// TextCatalogue passes them on unconverted, so those settings must match what the displaying code
// expects. Length counts bytes, not letters: in UTF-8 "Prêt" has 4 letters but 5 bytes, which
// matters to anyone who cuts or pads a text. Leading blanks are part of a text as well, as in " -
// Chiffres (0-9)" against "- il contient", and the catalogue does not trim them. The space before
// a colon or semicolon is French typography and should survive edits.
constexpr TextEntry kSharedFrench[] = {
    {"strSReadOnly", " - [Lecture seule]"},
    {"strSEntriesPrinted", "Les entrées de la base de données %s ont été imprimées"},
    {"strSEntriesExported", "Les entrées de la base de données %s ont été exportées"},
    {"strSDisabled", "Désactivé"},
    {"strSEnabled", "Activé"},
    {"strSConnected", "Connecté"},
    {"strSLocked", "Verrouillé"},
    {"strSReady", "Prêt"},
    {"strSBackupCreated", "Sauvegarde des données du serveur."},
    {"strSFolderModified", "Un dossier a été modifié."},
    {"strSFolderDeleted", "Un dossier a été supprimé d'une base de données."},
    {"strSFolderAdded", "Un nouveau dossier a été ajouté à une base de données."},
    {"strSServerOptionsModified", "Les paramètres du serveur ont été modifiés."},
    {"strSServerPolicyModified",
     "Les stratégies de sécurité par défaut du serveur ont été modifiées."},
    {"strSPasswordModified", "Une entrée a été modifiée."},
    {"strSPasswordDeleted", "Une entrée a été supprimée d'une base de données."},
    {"strSPasswordAdded", "Une nouvelle entrée a été ajoutée à une base de données."},
    {"strSFileSent", "Une base de données a été envoyée à un utilisateur."},
    {"strSConnectUser", "Un utilisateur enregistré s'est connecté au serveur."},
    {"strSConnectAdmin", "L'administrateur du serveur s'est connecté."},
    {"strSAlertModified", "Les propriétés de l'alerte ont été modifiées."},
    {"strSAlertDeleted", "La notification a été supprimée."},
    {"strSAlertAdded", "Une nouvelle alerte a été ajoutée."},
    {"strSGroupModified", "Les propriétés du groupe ont été modifiées."},
    {"strSGroupDeleted", "Un groupe a été supprimé."},
    {"strSGroupAdded", "Un nouveau groupe a été ajouté."},
    {"strSUserModified", "Les propriétés de l'utilisateur ont été modifiées."},
    {"strSUserDeleted", "Un utilisateur a été supprimé."},
    {"strSUserAdded", "Un nouvel utilisateur a été ajouté."},
    {"strSFileModified", "Accès refusé - déjà connecté."},
    {"strSFileDeleted", "Une base de données existante a été supprimée."},
    {"strSFileAdded", "Une nouvelle base de données a été installée."},
    {"strSFailedConnectClient", "Échec de la tentative de connexion (client)."},
    {"strSFailedConnectAdmin", "Échec de la tentative de connexion (administrateur)."},
    {"strSPasswordAccessed", "Une entrée de mot de passe a été consultée."},
    {"strSUserDisabled",
     "Un utilisateur a dépassé le nombre de tentatives de connexion autorisées."},
    {"strSDBSizeChanges", "Changement critique de la taille de la base de données"},
    {"strSMultipleDeletion", "Suppression en masse d'entrées"},
    {"strSEntryExpires", "Expiration d'entrées"},
    {"strsMasterPasswordSpecials", " - Caractères spéciaux (&, !, #, ...)"},
    {"strsMasterPasswordLows", " - Lettres minuscules (a-z)"},
    {"strsMasterPasswordNumerals", " - Chiffres (0-9)"},
    {"strsMasterPasswordCaps", " - Lettres MAJUSCULES (A-Z)"},
    {"strsMasterPasswordMustInclude",
     "- il contient au moins %d des %d groupes de caractères suivants :"},
    {"strsMasterPasswordMustInclude2", "- il contient les groupes de caractères suivants :"},
    {"strsMasterPasswordMinAge",
     "Vous pourrez modifier les paramètres d'authentification dans %d jour(s)."},
    {"strsMasterPasswordExpired",
     "Votre mot de passe maître a expiré. Veuillez le modifier dans la boîte de dialogue "
     "suivante."},
    {"strsMasterPasswordMeetCompexity",
     "- il contient au moins 3 des groupes de caractères suivants : majuscules (A-Z), minuscules "
     "(a-z), chiffres (0-9), caractères spéciaux (par ex. §, $, !) ;"},
    {"strsMasterPasswordHistory",
     "- il ne doit être identique à aucun des %d derniers mots de passe maîtres utilisés ;"},
    {"strsMasterPasswordMinLength", "- il contient au moins %d caractères ;"},
    {"strsMasterPasswordNotMeet",
     "Le mot de passe saisi n'est pas conforme à la stratégie de mot de passe maître."},
    // The system's error texts, by error number.
    {"SysError2", "Le fichier spécifié est introuvable."},
    {"SysError3", "Le chemin d'accès spécifié est introuvable."},
    {"SysError5", "Accès refusé."},
    {"SysError8", "Ressources mémoire insuffisantes pour traiter cette commande."},
    {"SysError12", "Le code d'accès n'est pas valide."},
    {"SysError13", "Les données ne sont pas valides."},
    {"SysError22", "Le périphérique ne reconnaît pas la commande."},
    {"SysError24", "Le programme a émis une commande dont la longueur est incorrecte."},
    {"SysError31", "Un périphérique attaché au système ne fonctionne pas correctement."},
    {"SysError50", "La requête n'est pas prise en charge."},
    {"SysError59", "Une erreur réseau inattendue s'est produite."},
    {"SysError80", "Le fichier existe."},
    {"SysError87", "Paramètre incorrect."},
    {"SysError112", "Espace insuffisant sur le disque."},
    {"SysError123", "La syntaxe du nom de fichier, de répertoire ou de volume est incorrecte."},
    {"SysError161", "Le chemin d'accès spécifié n'est pas valide."},
    {"SysError1003", "Impossible de terminer cette fonction."},
    {"SysError1223", "L'opération a été annulée par l'utilisateur."},
    {"SysError1316", "Le compte spécifié existe déjà."},
    {"SysError1317", "Le compte spécifié n'existe pas."},
    {"SysError1318", "Le groupe spécifié existe déjà."},
    {"SysError1319", "Le groupe spécifié n'existe pas."},
    {"SysError1323",
     "Impossible de mettre à jour le mot de passe. La valeur fournie comme mot de passe actuel est "
     "incorrecte."},
    {"SysError1326", "Le nom d'utilisateur ou le mot de passe est incorrect."},
    {"SysError1327",
     "Des restrictions de compte empêchent cet utilisateur de se connecter. Par exemple : les mots "
     "de passe vides ne sont pas autorisés, les heures de connexion sont limitées, ou une "
     "restriction de stratégie a été appliquée."},
    {"SysError1331",
     "Cet utilisateur ne peut pas se connecter car ce compte est actuellement désactivé."},
    {"SysError1371", "Impossible d'effectuer cette opération sur des comptes intégrés."},
    {"SysError1380",
     "Une demande d'ouverture de session contenait un type d'ouverture de session non valide."},
    {"SysError1385",
     "Échec de l'ouverture de session : l'utilisateur n'a pas obtenu le type d'ouverture de "
     "session demandé sur cet ordinateur."},
    {"SysError1761", "L'entrée est introuvable."},
    {"SysError1821", "Le niveau d'authentification demandé n'est pas pris en charge."},
    {"SysError1911", "L'objet spécifié est introuvable."},
    {"SysError2147649733", "La taille ne doit pas dépasser 64 Ko."},
    {"SysErrorOther", "Erreur système %u."},
};

}  // namespace

// Makes the French table reachable from other sources while the array itself stays private to this
// one. The result is a view with no state behind it: repeated calls return the same rows, and
// there is nothing to initialise or close. Since the entries are const, a caller cannot patch a
// text at run time; a wording is changed in the table and compiled in. A translator may move a
// placeholder within the sentence but has to keep the order of several:
// strsMasterPasswordMustInclude names the required number first and the number of groups second,
// so 2 and 4 give "au moins 2 des 4 groupes".
std::span<const TextEntry> SharedFrenchTexts() noexcept {
    // The conversion to a span keeps the element count, which a bare pointer to the first row
    // would lose, so a loop over the result stops after SysErrorOther. That last row is the
    // general error text. In UTF-8 the è of "Erreur système %u." takes two bytes and puts the %u
    // at byte 16 instead of 15, yet ErrorText still replaces the right characters, because it
    // searches for the placeholder instead of relying on a fixed position. Code 7 gives "Erreur
    // système 7.".
    return kSharedFrench;
}

}  // namespace cv
