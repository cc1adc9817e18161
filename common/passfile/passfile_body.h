#pragma once
// The body of a password database file: the entry tree, the recycle bin and
// the entry templates, the database's lists, permissions, access and password
// policy, icons, generator templates and enabled entry kinds. Sensitive entry
// values are written in the protected form the objects hold them in.

#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

class TPassFile;
class TXmlNode;

// Writes the body's elements at the stream's position, asking the database's
// export filter about every member of its entry tree and recycle bin. Groups
// nested deeper than kMaxGroupDepth raise, since they could not be read back.
// encrypted: the body goes into an encrypted data block.
void WritePassFileBody(TPassFile& database, Stream& stream, bool encrypted);
// Replaces the database's content by the body under root. Missing elements and
// values that do not read take their defaults; groups nested deeper than
// kMaxGroupDepth raise EInvalidFileFormat.
void ReadPassFileBody(TPassFile& database, const TXmlNode& root, bool encrypted);
// The same for the deciphered body of an encrypted data block, parsed from the
// text (whose storage it takes over). Each entry is read as soon as its
// element is complete and then dropped, so the whole document is never held
// at once. Raises EInvalidPassword when the text is no body (no document
// element or no "passwords" in it); the database's trees may then hold what
// was read.
void ReadPassFileBody(TPassFile& database, SecureString&& text);

}  // namespace cv
