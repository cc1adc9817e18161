// Spanish texts both programs show, in the order of the English table.

#include "common/text/shared_text_tables.h"

namespace cv {
namespace {

// Pairs the shared message keys with Spanish wording, which SharedSpanishTexts() exposes for
// lookup by key. Keys are identifiers and stay untranslated, with the strS and strs prefixes
// exactly as written, because a changed key no longer meets the one its callers ask for. Long
// texts are split into adjacent literals that the compiler joins with nothing in between, so each
// piece except the last ends in a space: "cuadro de " and "diálogo." become "cuadro de diálogo.".
// A comma between two such pieces would end the text early and start another initializer.
constexpr TextEntry kSharedSpanish[] = {
    {"strSReadOnly", " - [Solo lectura]"},
    {"strSEntriesPrinted", "Se han impreso las entradas de la base de datos %s"},
    {"strSEntriesExported", "Se han exportado las entradas de la base de datos %s"},
    {"strSDisabled", "Deshabilitado"},
    {"strSEnabled", "Habilitado"},
    {"strSConnected", "Conectado"},
    {"strSLocked", "Bloqueado"},
    {"strSReady", "Listo"},
    {"strSBackupCreated", "Copia de seguridad de los datos del servidor."},
    {"strSFolderModified", "Se ha modificado una carpeta."},
    {"strSFolderDeleted", "Se ha eliminado una carpeta de una base de datos."},
    {"strSFolderAdded", "Se ha añadido una nueva carpeta a una base de datos."},
    {"strSServerOptionsModified", "Se han modificado las opciones del servidor."},
    {"strSServerPolicyModified",
     "Se han modificado las directivas de seguridad predeterminadas del servidor."},
    {"strSPasswordModified", "Se ha modificado una entrada."},
    {"strSPasswordDeleted", "Se ha eliminado una entrada de una base de datos."},
    {"strSPasswordAdded", "Se ha añadido una nueva entrada a una base de datos."},
    {"strSFileSent", "Se ha enviado una base de datos a un usuario."},
    {"strSConnectUser", "Un usuario registrado se ha conectado al servidor."},
    {"strSConnectAdmin", "El administrador del servidor se ha conectado."},
    {"strSAlertModified", "Se han modificado las propiedades de la alerta."},
    {"strSAlertDeleted", "Se ha eliminado la notificación."},
    {"strSAlertAdded", "Se ha añadido una nueva alerta."},
    {"strSGroupModified", "Se han modificado las propiedades del grupo."},
    {"strSGroupDeleted", "Se ha eliminado un grupo."},
    {"strSGroupAdded", "Se ha añadido un nuevo grupo."},
    {"strSUserModified", "Se han modificado las propiedades del usuario."},
    {"strSUserDeleted", "Se ha eliminado un usuario."},
    {"strSUserAdded", "Se ha añadido un nuevo usuario."},
    {"strSFileModified", "Acceso denegado: ya está conectado."},
    {"strSFileDeleted", "Se ha eliminado una base de datos existente."},
    {"strSFileAdded", "Se ha instalado una nueva base de datos."},
    {"strSFailedConnectClient", "Intento de conexión fallido (cliente)."},
    {"strSFailedConnectAdmin", "Intento de conexión fallido (administrador)."},
    {"strSPasswordAccessed", "Se ha accedido a una entrada de contraseña."},
    {"strSUserDisabled",
     "Un usuario ha superado el número permitido de intentos de inicio de sesión."},
    {"strSDBSizeChanges", "Cambio crítico del tamaño de la base de datos"},
    {"strSMultipleDeletion", "Eliminación masiva de entradas"},
    {"strSEntryExpires", "Caducidad de entradas"},
    {"strsMasterPasswordSpecials", " - Caracteres especiales (&, !, #, ...)"},
    {"strsMasterPasswordLows", " - Letras minúsculas (a-z)"},
    {"strsMasterPasswordNumerals", " - Números (0-9)"},
    {"strsMasterPasswordCaps", " - Letras MAYÚSCULAS (A-Z)"},
    {"strsMasterPasswordMustInclude",
     "- incluye al menos %d de los siguientes %d grupos de caracteres:"},
    {"strsMasterPasswordMustInclude2", "- incluye los siguientes grupos de caracteres:"},
    {"strsMasterPasswordMinAge",
     "Podrá cambiar la configuración de autenticación dentro de %d día(s)."},
    {"strsMasterPasswordExpired",
     "Su contraseña maestra ha caducado. Cambie la contraseña maestra en el siguiente cuadro de "
     "diálogo."},
    {"strsMasterPasswordMeetCompexity",
     "- contiene al menos 3 de los siguientes grupos de caracteres: mayúsculas (A-Z), minúsculas "
     "(a-z), dígitos (0-9), caracteres especiales (p. ej. §, $, !);"},
    {"strsMasterPasswordHistory",
     "- no debe ser idéntica a ninguna de las %d contraseñas maestras usadas recientemente;"},
    {"strsMasterPasswordMinLength", "- contiene al menos %d caracteres;"},
    {"strsMasterPasswordNotMeet",
     "La contraseña introducida no cumple la directiva de contraseñas maestras."},
    // The system's error texts, by error number.
    {"SysError2", "El sistema no puede encontrar el archivo especificado."},
    {"SysError3", "El sistema no puede encontrar la ruta especificada."},
    {"SysError5", "Acceso denegado."},
    {"SysError8", "No hay suficientes recursos de memoria disponibles para procesar este comando."},
    {"SysError12", "El código de acceso no es válido."},
    {"SysError13", "Los datos no son válidos."},
    {"SysError22", "El dispositivo no reconoce el comando."},
    {"SysError24", "El programa emitió un comando, pero la longitud del comando es incorrecta."},
    {"SysError31", "Un dispositivo conectado al sistema no funciona."},
    {"SysError50", "No se admite la solicitud."},
    {"SysError59", "Error de red inesperado."},
    {"SysError80", "El archivo ya existe."},
    {"SysError87", "El parámetro no es correcto."},
    {"SysError112", "No hay espacio suficiente en el disco."},
    {"SysError123",
     "La sintaxis del nombre de archivo, del nombre de directorio o de la etiqueta del volumen no "
     "es correcta."},
    {"SysError161", "La ruta especificada no es válida."},
    {"SysError1003", "No se puede completar esta función."},
    {"SysError1223", "El usuario canceló la operación."},
    {"SysError1316", "La cuenta especificada ya existe."},
    {"SysError1317", "La cuenta especificada no existe."},
    {"SysError1318", "El grupo especificado ya existe."},
    {"SysError1319", "El grupo especificado no existe."},
    {"SysError1323",
     "No se puede actualizar la contraseña. El valor proporcionado como contraseña actual no es "
     "correcto."},
    {"SysError1326", "El nombre de usuario o la contraseña no son correctos."},
    {"SysError1327",
     "Las restricciones de la cuenta impiden que este usuario inicie sesión. Por ejemplo: no se "
     "permiten contraseñas en blanco, las horas de inicio de sesión están limitadas o se aplicó "
     "una restricción de directiva."},
    {"SysError1331", "Este usuario no puede iniciar sesión porque la cuenta está deshabilitada."},
    {"SysError1371", "No se puede realizar esta operación en cuentas integradas."},
    {"SysError1380",
     "Una solicitud de inicio de sesión contenía un tipo de inicio de sesión no válido."},
    {"SysError1385",
     "Error de inicio de sesión: no se concedió al usuario el tipo de inicio de sesión solicitado "
     "en este equipo."},
    {"SysError1761", "No se encuentra la entrada."},
    {"SysError1821", "No se admite el nivel de autenticación solicitado."},
    {"SysError1911", "No se encontró el objeto especificado."},
    {"SysError2147649733", "El tamaño no puede superar 64 KB."},
    {"SysErrorOther", "Error del sistema %u."},
};

}  // namespace

// Returns the Spanish rows in declaration order, and can be noexcept because building a span
// allocates nothing. Error rows are found through a key that TextCatalogue::ErrorText builds from
// "SysError" and the code in decimal, so a new row needs plain digits: no hexadecimal, sign or
// leading zeros. Code 1326 becomes "SysError1326" and finds the row about the user name or
// password. SysError2147649733 shows why the code has to be unsigned: the value lies above
// 2147483647, the largest signed 32-bit number, and as a signed value it would print with a minus
// and miss its row.
std::span<const TextEntry> SharedSpanishTexts() noexcept {
    // The view covers every row, including SysErrorOther, which serves the codes that have no row
    // of their own. ErrorText looks for the first "%u" in that text and replaces just these two
    // characters: for code 7, "Error del sistema %u." has it at position 18 and becomes "Error del
    // sistema 7.". If a new translation dropped the %u, the text would come back without the
    // number, and if it held two, the second would stay visible. The rows are static constants, so
    // the returned span needs no owner and no release.
    return kSharedSpanish;
}

}  // namespace cv
