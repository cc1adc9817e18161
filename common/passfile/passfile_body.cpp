/*
 * Turns a password database into the XML text of its file body and back. WritePassFileBody runs a
 * BodyWriter over the item trees, lists, policies and permissions, and the text passes through a
 * buffer that is wiped after each hand-over to the stream. Reading goes through a BodyReader in
 * one of two ways: over a parsed document, or as the sink of a running parse that files groups and
 * entries while elements open and close, with the remaining settings taken from the root
 * afterwards. Both ways share StartGroup and ReadEntry, so they fill an item alike. Writer and
 * reader are a pair: many values are left out at their default and filled in on reading, so a
 * change to one side usually calls for a matching change to the other.
 */
#include "common/passfile/passfile_body.h"

#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/passfile/encodings.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/secure.h"
#include "platform/text.h"

namespace cv {

namespace {

// ---- Value forms ------------------------------------------------------------

// Identifiers, hashes and lists of them are written as they are held. They
// still get the five entities, so that a value from outside can never close
// an element early; none of the values these elements are meant for has one.
std::string EscapeRaw(std::string_view text) {
    return EscapeXMLEntities(text);
}

std::string Int(std::int64_t value) {
    return std::to_string(value);
}
// Unsigned 32-bit words are written as signed 32-bit decimals.
std::string SignedWord(std::uint32_t value) {
    // 4294967295 goes out as "-1". The reader parses a signed number and casts it back to
    // unsigned, which restores the same 32 bits.
    return std::to_string(static_cast<std::int32_t>(value));
}
std::string_view Bool(bool value) {
    return value ? "1" : "0";
}
std::string Time(TDateTime value) {
    return FloatToStr(value);
}

// A currency value with four decimals as "%8.2f" with the file's decimal comma.
std::string AmountText(std::int64_t amount) {
    const bool negative = amount < 0;
    // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose positive
    // counterpart does not fit a signed variable.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
    // Rounds to cents, with halves going away from zero: 123456, which stands for 12.3456, gives
    // 1235 and finally "   12,35". The last two decimals are gone after that, so reading the text
    // back yields 123500.
    const std::uint64_t cents = (magnitude + 50) / 100;
    std::string fraction = std::to_string(cents % 100);
    // Keeps two digits after the comma: 1205 cents leave a fraction of "5", which must become "05"
    // to give "12,05" and not "12,5".
    if (fraction.size() < 2) {
        fraction.insert(0, 1, '0');
    }
    std::string text = (negative ? "-" : "") + std::to_string(cents / 100) + "," + fraction;
    // Shorter texts are padded on the left to eight characters, longer ones keep their full
    // length. ReadAmount trims the blanks again.
    if (text.size() < 8) {
        text.insert(0, 8 - text.size(), ' ');
    }
    return text;
}

// Lets WriteEntryElements leave the default template out of the file. ReadEntry puts it back for
// an entry without a template that has a password or is a link.
bool IsDefaultTemplate(std::string_view text) {
    return SameText(text, kDefaultAutoTypeTemplate);
}

// ---- Writer -------------------------------------------------------------------

// Collects the text in a wiping buffer and hands it to the stream in pieces.
class Output {
  public:
    // A small start: the buffer grows to the flush size for a whole
    // database, while the form of one entry, written for each change,
    // neither takes nor wipes room for a whole piece.
    explicit Output(Stream& stream) : stream_(stream) { buffer_.reserve(kFirstSize); }
    // Wipes what is still buffered but does not send it, so a writer has to end with Flush. When
    // an exception cuts the writing short, the unsent rest is dropped.
    ~Output() { SecureZero(buffer_.data(), buffer_.size()); }
    // A copy would hold the same unsent text a second time and could send it twice.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The size is tested after appending, so a piece can be larger than kFlushSize: with 65000
    // bytes held, a text of 2000 more goes out as one piece of 67000.
    Output& operator<<(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kFlushSize) {
            Flush();
        }
        return *this;
    }
    // The stream itself, for writers that write there directly.
    Stream& Direct() {
        // Flushing first keeps the order, since buffered text has to reach the stream ahead of
        // what the caller writes there. Use the result at once: after another << there may be text
        // waiting in the buffer again, and a direct write would overtake it.
        Flush();
        return stream_;
    }
    void Flush() {
        if (buffer_.empty()) {
            return;
        }
        stream_.WriteBuffer(
            {reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()});
        // Wiped before clear(), which sets the length to zero but need not erase the characters.
        // If WriteBuffer throws, the text is still in the buffer and the destructor wipes it.
        SecureZero(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

  private:
    static constexpr std::size_t kFlushSize = 64 * 1024;
    static constexpr std::size_t kFirstSize = 4096;
    Stream& stream_;
    SecureString buffer_;
};

// Writes one body for one database, which must outlive the writer. Free text goes through
// EscapeXML and identifiers through EscapeRaw before they reach the output. The encrypted flag
// affects nothing here but the form of the global field values.
class BodyWriter {
  public:
    BodyWriter(TPassFile& db, Stream& stream, bool encrypted)
        : db_(db), out_(stream), encrypted_(encrypted) {}

    void Write();

  private:
    // Tells the recursion which tree it is in: items of Templates are not offered to the export
    // handler, and those of Trash also carry their source and who deleted them.
    enum class Tree { Passwords, Trash, Templates };

    // The text goes out as it is, so the caller must have escaped it. Unlike Text and Raw, this
    // writes the element even when the text is empty.
    void Element(std::string_view name, std::string_view text) {
        out_ << "<" << name << ">" << text << "</" << name << ">";
    }
    // Trimmed and escaped; left out when nothing remains.
    void Text(std::string_view name, std::string_view value) {
        if (value.empty()) {
            return;
        }
        const std::string escaped = EscapeXML(value);
        // Tested again after escaping because trimming may leave nothing: a value of three blanks
        // passes the first test and is dropped here.
        if (!escaped.empty()) {
            Element(name, escaped);
        }
    }
    // As held; left out when empty.
    void Raw(std::string_view name, std::string_view value) {
        if (!value.empty()) {
            Element(name, EscapeRaw(value));
        }
    }
    // The value is put between double quotes unchanged, so a quote in it must already have been
    // replaced by its entity.
    void Attribute(std::string_view name, std::string_view escaped) {
        out_ << " " << name << "=\"" << escaped << "\"";
    }
    // All lines share one element as joined text, which ChildLines splits again on reading. The
    // flag chooses between EscapeXML, which also trims, and EscapeRaw; it does not switch escaping
    // off.
    void List(std::string_view name, const std::vector<std::string>& lines, bool escaped) {
        if (lines.empty()) {
            return;
        }
        const std::string text = LinesToText(lines);
        Element(name, escaped ? EscapeXML(text) : EscapeRaw(text));
    }

    // Asks the export handler how much of an item may be written. Without a handler, or when the
    // handler leaves the scope alone, the item is written whole.
    TExportScope Scope(TInfo2Item& item, Tree tree) {
        TExportScope scope = TExportScope::Whole;
        if (tree != Tree::Templates && db_.OnExportItemEvent) {
            db_.OnExportItemEvent(db_, item, scope);
        }
        return scope;
    }

    void WriteItems(TInfo2Items& items, Tree tree, int depth);
    void WriteGroup(TInfo2Item& group, Tree tree, int depth, bool bare);
    void WriteEntry(TInfo2Item& entry, bool trash, bool bare);
    void WriteEntryElements(TInfo2Item& entry, bool trash, bool bare);
    void WriteTANs(const TInfo2Item& entry);
    void WriteAttachments(TInfo2Item& entry);
    void WriteLists();
    void WriteGlobalFields();
    void WritePermissions();

    TPassFile& db_;
    Output out_;
    bool encrypted_;
};

// The passwords element is written even when the tree is empty, because the reader that works from
// text takes a body without it for the result of a wrong password. The other two trees may be
// missing. ReadRest finds its parts by name, so it does not depend on their order here.
void BodyWriter::Write() {
    out_ << "<passwords>";
    WriteItems(db_.Passwords(), Tree::Passwords, 0);
    out_ << "</passwords>";
    if (db_.TrashCan().Count() > 0) {
        out_ << "<recyclebin>";
        WriteItems(db_.TrashCan(), Tree::Trash, 0);
        out_ << "</recyclebin>";
    }
    if (db_.InfoTemplates().Count() > 0) {
        out_ << "<infotemplates>";
        WriteItems(db_.InfoTemplates(), Tree::Templates, 0);
        out_ << "</infotemplates>";
    }
    WriteLists();
    out_ << "<accesspolicy";
    Attribute("active", Bool(db_.AccessPolicy));
    Attribute("rights", SignedWord(db_.AccessRights));
    Attribute("limithours", Int(db_.AccessLimitHours));
    Attribute("timeserver", EscapeXML(db_.AccessTimeServer));
    Attribute("limittime", Time(db_.AccessLimitTime));
    out_ << "/>";
    if (db_.LogAcess) {
        Element("logaccess", "1");
    }
    if (db_.ReasonDelete) {
        Element("reasondelete", "1");
    }
    Raw("ownerid", db_.OwnerID);
    Raw("userid", db_.UserID);
    out_ << "<policyforce";
    Attribute("active", Bool(db_.PolicyForce));
    Attribute("dictionary", Bool(db_.DictionaryCheck));
    Attribute("minlength", Int(db_.PolicyMinLength));
    Attribute("includeatleast", Bool(db_.PolicyIncludeAtLeast));
    Attribute("mingroups", Int(db_.PolicyMinGroups));
    Attribute("selectedgroups", Int(db_.PolicySelectedGroups));
    Attribute("mustusesecondpass", Bool(db_.MustUseSecondPass));
    out_ << " />";
    // These two write to the stream themselves, so each call goes through Direct() to have the
    // text so far sent first.
    db_.IconItems().SaveToXml(out_.Direct());
    db_.GenTemplates().SaveToXml(out_.Direct());
    // When this is left out, ReadRest keeps the value that the database object already has.
    if (db_.InfoClasses != kAllInfoClasses) {
        Element("infoclasses", SignedWord(db_.InfoClasses));
    }
    // Sends the last piece. For a small database with little buffered text this may be a large
    // part of the body, and nothing else would send it.
    out_.Flush();
}

// The lists of identifiers keep their text as held, while the sites and categories are free text
// and get trimmed and escaped as a whole.
void BodyWriter::WriteLists() {
    List("favorites", db_.Favorites, false);
    List("sitestoignore", db_.SitesToIgnore(), true);
    List("categories", db_.Categories(), true);
    if (db_.MPHistoryItems().Count() > 0) {
        out_ << "<mphistoryitems>";
        for (const TMPHistoryItem& item : db_.MPHistoryItems()) {
            out_ << "<item";
            Attribute("hash", EscapeRaw(item.Hash));
            Attribute("created", Time(item.Created));
            out_ << " />";
        }
        out_ << "</mphistoryitems>";
    }
    WriteGlobalFields();
    WritePermissions();
    List("accessallow", db_.AccessAllow, false);
    List("accessdeny", db_.AccessDeny, false);
}

void BodyWriter::WriteGlobalFields() {
    if (db_.GlobalFields().Count() == 0) {
        return;
    }
    out_ << "<globalfields>";
    for (const TCrwField& field : db_.GlobalFields()) {
        out_ << "<field";
        Attribute("name", EscapeXML(field.name));
        // Value is the protected form and is stored as such; ReadGlobalFields assigns it back
        // unchanged. The flag must therefore be the same on writing and on reading, or a protected
        // value would be taken for a plain one or the reverse.
        if (encrypted_) {
            Attribute("value", EscapeXML(field.Value));
        } else {
            // A plain file's reader protects the value it finds, so the value
            // goes in plainly; the protected form would come back protected twice.
            std::string plain = field.GetValue();
            Attribute("value", EscapeXML(plain));
            // A std::string does not clear its memory when it is destroyed, so the readable copy
            // is wiped by hand.
            WipeString(plain);
        }
        Attribute("visible", Bool(field.Visible));
        out_ << " />";
    }
    out_ << "</globalfields>";
}

void BodyWriter::WritePermissions() {
    if (db_.AccessPermissions().Empty()) {
        return;
    }
    out_ << "<accesspermissions>";
    for (const TCRVAccessRights& p : db_.AccessPermissions()) {
        out_ << "<permission";
        Attribute("id", EscapeRaw(p.ID));
        Attribute("userid", EscapeRaw(p.UserID));
        Attribute("attr", SignedWord(p.Attr));
        Attribute("attrdeny", SignedWord(p.AttrDeny));
        Attribute("issuer", EscapeRaw(p.Issuer));
        Attribute("sealstatus", Int(p.SealStatus));
        out_ << " >";
        // A time of 1 or less counts as not set and is left out, here and for the other optional
        // times in this writer. ReadPermissions turns a missing one into 0.
        if (p.ValidFrom > 1) {
            Element("validfrom", Time(p.ValidFrom));
        }
        if (p.ExpiryDate > 1) {
            Element("expirydate", Time(p.ExpiryDate));
        }
        List("iar", p.ItemAllowRights, false);
        List("idr", p.ItemDenyRights, false);
        List("approvers", p.Approvers, false);
        out_ << "</permission>";
    }
    out_ << "</accesspermissions>";
}

void BodyWriter::WriteItems(TInfo2Items& items, Tree tree, int depth) {
    for (TInfo2Item& item : items) {
        const TExportScope scope = Scope(item, tree);
        // Skipping a group drops its whole subtree, and the handler is not asked about the items
        // inside it.
        if (scope == TExportScope::None) {
            continue;
        }
        // Bare applies to this one item. The children of a bare group are asked about one by one
        // in their own WriteItems call and may still be written whole.
        const bool bare = scope == TExportScope::Bare;
        if (item.IsGroup) {
            WriteGroup(item, tree, depth + 1, bare);
        } else {
            WriteEntry(item, tree == Tree::Trash, bare);
        }
    }
}

void BodyWriter::WriteGroup(TInfo2Item& group, Tree tree, int depth, bool bare) {
    // A group at the top of a tree has depth 1. StartGroup counts the same way against the same
    // limit, so a nesting that passes here is not refused on reading.
    if (depth > kMaxGroupDepth) {
        throw Exception("Groups are nested too deeply to be saved.");
    }
    out_ << "<group";
    // Written even when the name is empty, because the reader tells a group from an entry by the
    // presence of this attribute alone.
    Attribute("name", EscapeXML(group.ID));
    Attribute("fingerprint", EscapeRaw(group.FingerPrint));
    Attribute("imageindex", Int(group.ImageIndex));
    if (group.ImageCustom) {
        Attribute("imagecustom", "1");
    }
    if (const std::string name = EscapeXML(group.ImageName); !name.empty()) {
        Attribute("imagename", name);
    }
    if (group.CDate() > 1) {
        Attribute("lastmod", Time(group.CDate()));
    }
    if (const std::string category = EscapeXML(group.Category); !category.empty()) {
        Attribute("category", category);
    }
    // The comment is the one thing a bare group leaves out; its name, tags and the other
    // attributes still go into the file.
    if (const std::string comments = bare ? std::string() : EscapeXML(group.Comment);
        !comments.empty()) {
        Attribute("comments", comments);
    }
    if (!group.Hash.empty()) {
        Attribute("hash", EscapeRaw(group.Hash));
    }
    if (const std::string tags = EscapeXML(group.Tags); !tags.empty()) {
        Attribute("tags", tags);
    }
    // Leaves out both an unset date and the kNoExpiry mark, since StartGroup gives a group without
    // the attribute kNoExpiry.
    if (group.EDate > 1 && group.EDate < kNoExpiry) {
        Attribute("expirydate", Time(group.EDate));
    }
    // 1 is what StartGroup assumes for a missing attribute.
    if (group.Importance != 1) {
        Attribute("importance", Int(group.Importance));
    }
    if (tree == Tree::Trash) {
        if (!group.SourceID.empty()) {
            Attribute("sourceid", EscapeRaw(group.SourceID));
        }
        if (!group.DeletedBy.empty()) {
            Attribute("deletedby", EscapeRaw(group.DeletedBy));
        }
    }
    out_ << " >";
    // The depth is passed on as it is, because WriteItems adds one when it meets a group.
    WriteItems(group.SubItems(), tree, depth);
    out_ << "</group>";
}

void BodyWriter::WriteEntry(TInfo2Item& entry, bool trash, bool bare) {
    out_ << "<item>";
    WriteEntryElements(entry, trash, bare);
    // The count is taken through the const accessor, and the mutable one is called only when there
    // is a version to write. A bare entry goes out without its history, as old versions would
    // carry the very values that bare leaves out.
    if (!bare && std::as_const(entry).HistoryItems().Count() > 0) {
        out_ << "<hitems>";
        for (TInfo2Item& version : entry.HistoryItems()) {
            out_ << "<hitem>";
            // A version is written by its elements alone, so a history of its own would not be
            // saved. ReadEntry matches this by reading versions without history.
            WriteEntryElements(version, trash, false);
            out_ << "</hitem>";
        }
        out_ << "</hitems>";
    }
    out_ << "</item>";
}

// Writes the elements shared by an entry and its old versions. Values equal to the reader's
// default are mostly left out to keep the text short, so the numbers compared here have to agree
// with the fallbacks in ReadEntry: for example -1 for the image index, 1 for the importance and 2
// for the history setting.
void BodyWriter::WriteEntryElements(TInfo2Item& e, bool trash, bool bare) {
    Element("description", EscapeXML(e.ID));
    if (e.InfoClass() != icPassword) {
        Element("type", Int(e.InfoClass()));
    }
    // Bare leaves out the login data and comment here, the secret further down, and everything
    // after the early return. The remaining elements, such as the title, dates and tags, are
    // written in either case.
    if (!bare) {
        Text("password", e.Pass);
        Text("username", e.Login);
        Text("url", e.URL);
        Text("comment", e.Comment);
    }
    if (e.CDate() > 1) {
        Element("lastmodified", Time(e.CDate()));
    }
    if (e.EDate > 1 && e.EDate < kNoExpiry) {
        Element("expirydate", Time(e.EDate));
    }
    if (e.Importance != 1) {
        Element("importance", Int(e.Importance));
    }
    // Written even when empty. On reading it is handed to AddLoaded as the item is created and not
    // assigned later with the other values.
    Element("fingerprint", EscapeRaw(e.FingerPrint));
    // The default is left out here and restored by ReadEntry; any other template is stored as
    // text.
    if (!IsDefaultTemplate(e.Template)) {
        Text("template", e.Template);
    }
    if (e.ImageIndex != -1) {
        Element("imageindex", Int(e.ImageIndex));
    }
    if (e.ImageCustom) {
        Element("imagecustom", "1");
    }
    Text("imagename", e.ImageName);
    Text("paramstr", e.ParamStr);
    Text("wndtitle", e.WndTitle);
    Text("category", e.Category);
    Text("custombrowser", e.CustomBrowser);
    if (e.ACM != acDefault) {
        Element("autocompletemethod", Int(e.ACM));
    }
    Text("loginid", e.LoginId);
    Text("passid", e.PassId);
    if (e.Created > 1) {
        Element("created", Time(e.Created));
    }
    if (e.LastAccessed > 1) {
        Element("lastaccessed", Time(e.LastAccessed));
    }
    if (e.DoNotAddon) {
        Element("donotaddon", "1");
    }
    if (e.MarkAsSafe) {
        Element("markassafe", "1");
    }
    if (e.SafeMode) {
        Element("safemode", "1");
    }
    if (e.RndType != 1) {
        Element("rndtype", Int(e.RndType));
    }
    Text("rndcustom", e.RndCustom);
    if (e.UsageCount > 0) {
        Element("usagecount", Int(e.UsageCount));
    }
    if (e.KeepHistory != 2) {
        Element("keephistory", Int(e.KeepHistory));
    }
    // Only items in the trash carry these two, and the versions in their history get them as well.
    if (trash) {
        Raw("sourceid", e.SourceID);
        Raw("deletedby", e.DeletedBy);
    }
    Text("tags", e.Tags);
    Text("author", e.Author);
    Raw("ownerid", e.OwnerID);
    Text("warnmsg", e.WarnMsg);
    if (e.WarnLvl != 0) {
        Element("warnlvl", Int(e.WarnLvl));
    }
    Text("warnverify", e.WarnVerify);
    if (e.ServerRqrd) {
        Element("serverrqrd", "1");
    }
    if (!bare) {
        Text("secret", e.Secret);
    }
    Raw("hash", e.Hash);
    if (e.IsTemplate) {
        Element("istemplate", "1");
    }
    // The name of the template is stored for the custom kind only; for other kinds it is lost on
    // saving even if the item holds one.
    if (e.InfoClass() == icCustom) {
        Text("infotemplate", e.InfoTemplate);
    }
    // ReadEntry gives 161 to an entry without this element, so a template writes its value even
    // when it is the same.
    if (e.IsTemplate) {
        Element("usetabs", SignedWord(e.UseTabs));
    }
    // The two belong together: the reference is stored only for a link, and it is written even
    // when empty.
    if (e.IsLink) {
        Element("islink", "1");
        Element("linkeditem", EscapeXML(e.LinkedItem));
    }
    if (bare) {
        return;
    }
    // This list stands apart from the single url element above; ReadEntry adds its members one by
    // one with AddURL.
    if (!e.URLs().empty()) {
        out_ << "<urls>";
        for (const std::string& url : e.URLs()) {
            Element("url", EscapeXML(url));
        }
        out_ << "</urls>";
    }
    // A link shows the fields of its master, so writing them here would store a second copy under
    // the link.
    if (e.Fields().Count() > 0 && !e.IsLink) {
        e.Fields().SaveToXml(out_.Direct());
    }
    WriteTANs(e);
    WriteAttachments(e);
}

void BodyWriter::WriteTANs(const TInfo2Item& e) {
    if (e.TANs().Count() == 0) {
        return;
    }
    out_ << "<tans>";
    for (const TTANItem& tan : e.TANs()) {
        out_ << "<tan>";
        Element("number", EscapeXML(tan.sNumber));
        Element("value", EscapeXML(tan.Value));
        // A missing element is read back as 0, which stands for a number that has not been used.
        if (tan.Used > 1) {
            Element("used", Time(tan.Used));
        }
        // Zero and negative amounts are not stored and come back as 0. A positive one below 50,
        // that is under half a cent, is written as "    0,00" and also comes back as 0.
        if (tan.Amount > 0) {
            Element("amount", AmountText(tan.Amount));
        }
        Text("comment", tan.Comment);
        Text("ccode", tan.CCode);
        out_ << "</tan>";
    }
    out_ << "</tans>";
}

void BodyWriter::WriteAttachments(TInfo2Item& e) {
    if (std::as_const(e).Attachments().Count() == 0) {
        return;
    }
    out_ << "<attachments>";
    for (TAttachment& a : e.Attachments()) {
        out_ << "<attachment>";
        Element("filename", EscapeXML(a.FileName));
        Text("originalpath", a.OriginalPath);
        if (a.LastModified > 1) {
            Element("lastmodified", Time(a.LastModified));
        }
        out_ << "<data>";
        // The content goes straight to the stream and does not pass through the buffer. Direct()
        // first sends the opening data tag, and the closing tag waits in the buffer until the next
        // flush.
        a.EncodeToStream(out_.Direct());
        out_ << "</data></attachment>";
    }
    out_ << "</attachments>";
}

// ---- Reader -------------------------------------------------------------------

// Values of an element's children and attributes: a missing one, or one that
// does not read as its type, gives the default.
std::optional<std::int64_t> ReadInteger(std::string_view text) {
    // Only a failed conversion is caught, so other exceptions, such as running out of memory,
    // still reach the caller. The empty result lets each caller put in its own fallback.
    try {
        return VarAsInteger(text, 0);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

std::int32_t ChildInt(const TXmlNode& node, std::string_view name, std::int32_t fallback) {
    const TXmlNode* child = node.GetChildNode(name);
    if (child == nullptr) {
        return fallback;
    }
    // A 64-bit result is cut to its low 32 bits, so 4294967295 becomes -1, the same as the signed
    // form that the writer uses for 32-bit words.
    return static_cast<std::int32_t>(ReadInteger(child->Text()).value_or(fallback));
}

bool ReadBool(std::string_view text, bool fallback) {
    try {
        return VarAsBoolean(text, fallback);
    } catch (const EConvertError&) {
        return fallback;
    }
}

bool ChildBool(const TXmlNode& node, std::string_view name, bool fallback) {
    const TXmlNode* child = node.GetChildNode(name);
    return child != nullptr ? ReadBool(child->Text(), fallback) : fallback;
}

TDateTime ChildTime(const TXmlNode& node, std::string_view name, TDateTime fallback) {
    const TXmlNode* child = node.GetChildNode(name);
    // The fallback is handed to VarAsFloat itself, so there is no catch here as there is for
    // integers.
    return child != nullptr ? VarAsFloat(child->Text(), fallback) : fallback;
}

std::int32_t AttrInt(const TXmlNode& node, std::string_view name, std::int32_t fallback) {
    // The test separates a missing attribute, which gives the fallback, from one that is present
    // and goes through conversion.
    if (!node.HasAttribute(name)) {
        return fallback;
    }
    return static_cast<std::int32_t>(ReadInteger(node.GetAttribute(name)).value_or(fallback));
}

bool AttrBool(const TXmlNode& node, std::string_view name, bool fallback) {
    return node.HasAttribute(name) ? ReadBool(node.GetAttribute(name), fallback) : fallback;
}

TDateTime AttrTime(const TXmlNode& node, std::string_view name, TDateTime fallback) {
    return node.HasAttribute(name) ? VarAsFloat(node.GetAttribute(name), fallback) : fallback;
}

// A missing element gives an empty list, so assigning the result replaces what the database held
// before.
std::vector<std::string> ChildLines(const TXmlNode& node, std::string_view name) {
    const TXmlNode* child = node.GetChildNode(name);
    return child != nullptr ? TextToLines(child->Text()) : std::vector<std::string>();
}

// Currency with four decimals; the file's decimal comma, blanks around it allowed.
std::int64_t ReadAmount(std::string_view text) {
    // Undoes the left padding of AmountText before converting, so "   12,35" is read as 12.35.
    const double value = VarAsFloat(TrimText(text), 0);
    // The limit keeps the product below in range: 9.2e14 times 10000 is 9.2e18, just under the
    // largest 64-bit integer of about 9.22e18. Infinity and not-a-number are refused too, as
    // llround has no defined result for them.
    if (!std::isfinite(value) || std::fabs(value) > 9.2e14) {
        return 0;
    }
    // Rounding matters because 12.35 has no exact binary form; plain truncation could give 123499
    // and not 123500.
    return std::llround(value * 10000);
}

// Reads the body either from a whole document (Read) or element by element
// while the parser builds it (as the parser's sink, then ReadRest). The item
// trees come first either way; an entry is read when its element is complete,
// a group when its start tag is.
class BodyReader final : public TXmlElementSink {
  public:
    BodyReader(TPassFile& db, bool encrypted) : db_(db), encrypted_(encrypted) {}

    void Read(const TXmlNode& root);
    // Before a parse that has this reader as its sink.
    void ClearTrees();
    // Everything but the item trees.
    void ReadRest(const TXmlNode& root);

    // Called while the element has its attributes but not yet its content. That is enough for a
    // group, whose values are all attributes, and lets its children be filed straight into it.
    void ElementStarted(TXmlNode& node, int depth) override;
    bool ElementEnded(TXmlNode& node, int depth) override;

  private:
    // What an open element is to the sink.
    struct Frame {
        TInfo2Items* children = nullptr;  // where its child elements go as items
        TInfo2Items* entryIn = nullptr;   // an entry, to go there when complete
        bool group = false;
        int groupDepth = 0;  // of the group that the children go into
    };

    void ReadItems(const TXmlNode& element, TInfo2Items& items, int depth);
    TInfo2Item& StartGroup(const TXmlNode& element, TInfo2Items& items, int depth);
    void ReadEntry(const TXmlNode& element, TInfo2Item& entry, bool withHistory);
    void ReadTANs(const TXmlNode& element, TInfo2Item& entry);
    void ReadAttachments(const TXmlNode& element, TInfo2Item& entry);
    void ReadGlobalFields(const TXmlNode* element);
    void ReadPermissions(const TXmlNode* element);

    TPassFile& db_;
    bool encrypted_;
    std::vector<Frame> frames_;  // of the open elements, by depth
    // Set once the first element of that name under the root has been met, so a second one is
    // ignored as it would be with GetChildNode. They are not reset, so a reader serves one parse.
    bool passwordsSeen_ = false;
    bool trashSeen_ = false;
    bool templatesSeen_ = false;
};

// Loading appends to the trees, so without this the items of the file would be added to those
// already there.
void BodyReader::ClearTrees() {
    db_.Passwords().Clear();
    db_.TrashCan().Clear();
    db_.InfoTemplates().Clear();
}

// A tree missing from the document simply stays empty here; unlike the version that reads from
// text, this one does not insist on a passwords element.
void BodyReader::Read(const TXmlNode& root) {
    ClearTrees();
    if (const TXmlNode* passwords = root.GetChildNode("passwords"); passwords != nullptr) {
        ReadItems(*passwords, db_.Passwords(), 0);
    }
    if (const TXmlNode* trash = root.GetChildNode("recyclebin"); trash != nullptr) {
        ReadItems(*trash, db_.TrashCan(), 0);
    }
    if (const TXmlNode* templates = root.GetChildNode("infotemplates"); templates != nullptr) {
        ReadItems(*templates, db_.InfoTemplates(), 0);
    }
    ReadRest(root);
}

// The first element of each tree's name under the root holds that tree, as
// GetChildNode would find it; within a tree every child element is an item.
void BodyReader::ElementStarted(TXmlNode& node, int depth) {
    // Depth counts from 1 at the root, so the new frame is the last one. Resizing also drops
    // frames left from deeper elements, and the reset below clears one that was already there.
    frames_.resize(static_cast<std::size_t>(depth));
    Frame& frame = frames_.back();
    frame = Frame{};
    // Children of the root can only be trees or settings. A settings element gets an empty frame,
    // so nothing below it is taken for an item, and ReadRest picks it up after the parse.
    if (depth == 2) {
        const auto tree = [&](std::string_view name, bool& seen, TInfo2Items& items) {
            if (!seen && SameText(node.NodeName(), name)) {
                seen = true;
                frame.children = &items;
            }
        };
        tree("passwords", passwordsSeen_, db_.Passwords());
        tree("recyclebin", trashSeen_, db_.TrashCan());
        tree("infotemplates", templatesSeen_, db_.InfoTemplates());
        return;
    }
    if (depth < 3) {
        return;
    }
    const Frame& parent = frames_[frames_.size() - 2];
    // No list means the parent is neither a tree nor a group. This keeps the parts of an entry,
    // such as a custom field with a name attribute, from being filed as groups.
    if (parent.children == nullptr) {
        return;
    }
    // The name attribute, not the element's name, makes a group.
    if (node.HasAttribute("name")) {
        frame.group = true;
        frame.groupDepth = parent.groupDepth + 1;
        // The pointer into the group stays good while the group is open: until it ends, new items
        // go into it or into groups below it, and its own siblings are added only afterwards.
        frame.children = &StartGroup(node, *parent.children, frame.groupDepth).SubItems();
    } else {
        // Only remembered for now, as an entry's values are child elements that have not been
        // parsed yet. Adding it at its end still keeps the order of the file, because siblings do
        // not overlap.
        frame.entryIn = parent.children;
    }
}

// Returns true for an element that has gone into the database as a group or an entry. Parts of an
// entry give false, as ReadEntry needs them in the node when the entry ends, and so do the tree
// elements, one of which is looked up after the parse.
bool BodyReader::ElementEnded(TXmlNode& node, int depth) {
    // A depth of 0 wraps around to the largest index and is turned away by the test below,
    // together with depths that have no frame.
    const auto index = static_cast<std::size_t>(depth) - 1;
    if (index >= frames_.size()) {
        return false;
    }
    // Copied, because the resize that follows destroys the frame in the vector.
    const Frame frame = frames_[index];
    frames_.resize(index);
    if (frame.entryIn != nullptr) {
        ReadEntry(node, frame.entryIn->AddLoaded(node.GetChildValue("fingerprint")), true);
        return true;
    }
    return frame.group;
}

// Reads the settings by name from the root. Lists and collections are replaced, so a missing one
// ends up empty, while many single settings fall back to the value the database holds. It must run
// while the parsed tree still exists.
void BodyReader::ReadRest(const TXmlNode& root) {
    db_.Favorites = ChildLines(root, "favorites");
    db_.SetSitesToIgnore(ChildLines(root, "sitestoignore"));
    db_.SetCategories(ChildLines(root, "categories"));

    db_.MPHistoryItems().Clear();
    if (const TXmlNode* history = root.GetChildNode("mphistoryitems"); history != nullptr) {
        for (const TXmlNode& child : history->ChildNodes()) {
            TMPHistoryItem& item = db_.MPHistoryItems().Add();
            item.Hash = child.GetAttribute("hash");
            item.Created = AttrTime(child, "created", 0);
        }
    }
    ReadGlobalFields(root.GetChildNode("globalfields"));
    db_.AccessAllow = ChildLines(root, "accessallow");
    db_.AccessDeny = ChildLines(root, "accessdeny");
    // Without this element the whole policy stays as it is. With it, missing active and rights
    // attributes keep their values, but a missing hour limit or time limit becomes 0.
    if (const TXmlNode* policy = root.GetChildNode("accesspolicy"); policy != nullptr) {
        db_.AccessPolicy = AttrBool(*policy, "active", db_.AccessPolicy);
        // Goes through signed 32 bits in both directions, so a fallback such as 4294967295 passes
        // as -1 and comes out unchanged.
        db_.AccessRights = static_cast<std::uint32_t>(
            AttrInt(*policy, "rights", static_cast<std::int32_t>(db_.AccessRights)));
        db_.AccessLimitHours = AttrInt(*policy, "limithours", 0);
        db_.AccessTimeServer = policy->GetAttribute("timeserver");
        db_.AccessLimitTime = AttrTime(*policy, "limittime", 0);
    }
    ReadPermissions(root.GetChildNode("accesspermissions"));
    db_.OwnerID = root.GetChildValue("ownerid");
    db_.UserID = root.GetChildValue("userid");
    // The writer stores these two flags only when they are set, so a missing element leaves the
    // database's current flag in place.
    db_.LogAcess = ChildInt(root, "logaccess", db_.LogAcess ? 1 : 0) != 0;
    db_.ReasonDelete = ChildInt(root, "reasondelete", db_.ReasonDelete ? 1 : 0) != 0;
    if (const TXmlNode* policy = root.GetChildNode("policyforce"); policy != nullptr) {
        db_.PolicyForce = AttrBool(*policy, "active", db_.PolicyForce);
        db_.DictionaryCheck = AttrBool(*policy, "dictionary", db_.DictionaryCheck);
        db_.PolicyMinLength = AttrInt(*policy, "minlength", db_.PolicyMinLength);
        db_.PolicyIncludeAtLeast = AttrBool(*policy, "includeatleast", db_.PolicyIncludeAtLeast);
        db_.PolicyMinGroups = AttrInt(*policy, "mingroups", db_.PolicyMinGroups);
        db_.PolicySelectedGroups = AttrInt(*policy, "selectedgroups", db_.PolicySelectedGroups);
        db_.MustUseSecondPass = AttrBool(*policy, "mustusesecondpass", db_.MustUseSecondPass);
    }
    db_.GenTemplates().LoadFromXml(root.GetChildNode("gentemplates"));
    if (const TXmlNode* kinds = root.GetChildNode("infoclasses"); kinds != nullptr) {
        // An element that is there but cannot be read enables all classes, while a missing element
        // keeps the current value.
        db_.InfoClasses = static_cast<std::uint32_t>(
            ReadInteger(kinds->Text()).value_or(static_cast<std::int32_t>(kAllInfoClasses)));
    }
    db_.IconItems().LoadFromXml(root.GetChildNode("iconitems"));
}

void BodyReader::ReadGlobalFields(const TXmlNode* element) {
    db_.GlobalFields().Clear();
    if (element == nullptr) {
        return;
    }
    for (const TXmlNode& child : element->ChildNodes()) {
        TCrwField& field = db_.GlobalFields().Add();
        field.name = child.GetAttribute("name");
        // A field without the attribute is shown, although the writer always states it.
        field.Visible = AttrBool(child, "visible", true);
        // Mirrors WriteGlobalFields: a protected value is taken over as it stands, and a plain one
        // goes through SetValue, which protects it.
        if (encrypted_) {
            field.Value = child.GetAttribute("value");
        } else {
            field.SetValue(child.GetAttribute("value"));
        }
    }
}

void BodyReader::ReadPermissions(const TXmlNode* element) {
    db_.AccessPermissions().Clear();
    if (element == nullptr) {
        return;
    }
    for (const TXmlNode& child : element->ChildNodes()) {
        TCRVAccessRights& p = db_.AccessPermissions().Add();
        p.ID = child.GetAttribute("id");
        p.UserID = child.GetAttribute("userid");
        p.Issuer = child.GetAttribute("issuer");
        p.Attr = static_cast<std::uint32_t>(AttrInt(child, "attr", 0));
        p.AttrDeny = static_cast<std::uint32_t>(AttrInt(child, "attrdeny", 0));
        // Only the low eight bits are kept, so 256 would be stored as 0.
        p.SealStatus = static_cast<std::uint8_t>(AttrInt(child, "sealstatus", 0));
        p.ValidFrom = ChildTime(child, "validfrom", 0);
        p.ExpiryDate = ChildTime(child, "expirydate", 0);
        p.ItemAllowRights = ChildLines(child, "iar");
        p.ItemDenyRights = ChildLines(child, "idr");
        p.Approvers = ChildLines(child, "approvers");
    }
}

// Walks a parsed tree and creates items in the order of the file. An element counts as a group or
// an entry by the same test as in ElementStarted, so both ways of reading give the same tree.
void BodyReader::ReadItems(const TXmlNode& element, TInfo2Items& items, int depth) {
    for (const TXmlNode& child : element.ChildNodes()) {
        // The name attribute, not the element's name, makes a group.
        if (child.HasAttribute("name")) {
            TInfo2Item& group = StartGroup(child, items, depth + 1);
            if (child.HasChildNodes()) {
                ReadItems(child, group.SubItems(), depth + 1);
            }
        } else {
            ReadEntry(child, items.AddLoaded(child.GetChildValue("fingerprint")), true);
        }
    }
}

// A new group at the end of items with the element's attributes.
TInfo2Item& BodyReader::StartGroup(const TXmlNode& e, TInfo2Items& items, int depth) {
    TInfo2Item& group = items.AddLoaded(e.GetAttribute("fingerprint"));
    // Stops both the recursion of ReadItems and the parse before they go any deeper. Throwing
    // leaves the items read so far, including this group, in the database.
    if (depth > kMaxGroupDepth) {
        throw EInvalidFileFormat();
    }
    group.IsGroup = true;
    group.ID = e.GetAttribute("name");
    group.ImageIndex = AttrInt(e, "imageindex", -1);
    group.ImageCustom = AttrBool(e, "imagecustom", false);
    group.ImageName = e.GetAttribute("imagename");
    group.SetCDate(AttrTime(e, "lastmod", 0));
    group.Category = e.GetAttribute("category");
    group.Comment = e.GetAttribute("comments");
    group.Hash = e.GetAttribute("hash");
    group.Tags = e.GetAttribute("tags");
    group.EDate = AttrTime(e, "expirydate", kNoExpiry);
    group.Importance = AttrInt(e, "importance", 1);
    group.SourceID = e.GetAttribute("sourceid");
    group.DeletedBy = e.GetAttribute("deletedby");
    return group;
}

void BodyReader::ReadEntry(const TXmlNode& e, TInfo2Item& entry, bool withHistory) {
    entry.ID = e.GetChildValue("description");
    const std::int32_t kind = ChildInt(e, "type", icPassword);
    // The number is checked before the cast, so a kind outside the known range becomes a password
    // entry and not an enum value that other code does not expect.
    entry.SetInfoClass(kind >= icPassword && kind <= icPasskey ? static_cast<TInfoClass>(kind)
                                                               : icPassword);
    entry.Pass = e.GetChildValue("password");
    entry.Login = e.GetChildValue("username");
    entry.URL = e.GetChildValue("url");
    entry.Comment = e.GetChildValue("comment");
    const TDateTime changed = ChildTime(e, "lastmodified", 0);
    // A missing date is read as 0 and, like anything below 1, replaced by the current time. A
    // group, by contrast, keeps 0 as its date.
    entry.SetCDate(changed < 1 ? Now() : changed);
    const TDateTime expires = ChildTime(e, "expirydate", kNoExpiry);
    // Both a missing date and one below 1 mean that the entry does not expire.
    entry.EDate = expires < 1 ? kNoExpiry : expires;
    entry.Importance = ChildInt(e, "importance", 1);
    entry.Template = e.GetChildValue("template");
    entry.ImageIndex = ChildInt(e, "imageindex", -1);
    entry.ImageCustom = ChildBool(e, "imagecustom", false);
    entry.ImageName = e.GetChildValue("imagename");
    entry.ParamStr = e.GetChildValue("paramstr");
    entry.WndTitle = e.GetChildValue("wndtitle");
    entry.Category = e.GetChildValue("category");
    entry.CustomBrowser = e.GetChildValue("custombrowser");
    const std::int32_t method = ChildInt(e, "autocompletemethod", acDefault);
    // Checked against the known range like the kind above; an unknown method falls back to
    // acDefault.
    entry.ACM = method >= acDefault && method <= acWM1 ? static_cast<TAutoCompleteMethod>(method)
                                                       : acDefault;
    entry.LoginId = e.GetChildValue("loginid");
    entry.PassId = e.GetChildValue("passid");
    // Taken once, so an entry that has neither date gets exactly the same time for both.
    const TDateTime now = Now();
    entry.Created = ChildTime(e, "created", now);
    entry.LastAccessed = ChildTime(e, "lastaccessed", now);
    entry.DoNotAddon = ChildBool(e, "donotaddon", false);
    entry.MarkAsSafe = ChildBool(e, "markassafe", false);
    entry.SafeMode = ChildBool(e, "safemode", false);
    entry.RndType = ChildInt(e, "rndtype", 1);
    entry.RndCustom = e.GetChildValue("rndcustom");
    entry.UsageCount = ChildInt(e, "usagecount", 0);
    entry.KeepHistory = ChildInt(e, "keephistory", 2);
    entry.SourceID = e.GetChildValue("sourceid");
    entry.DeletedBy = e.GetChildValue("deletedby");
    entry.Tags = e.GetChildValue("tags");
    entry.Author = e.GetChildValue("author");
    entry.OwnerID = e.GetChildValue("ownerid");
    entry.WarnMsg = e.GetChildValue("warnmsg");
    entry.WarnLvl = static_cast<std::uint8_t>(ChildInt(e, "warnlvl", 0));
    entry.WarnVerify = e.GetChildValue("warnverify");
    entry.ServerRqrd = ChildBool(e, "serverrqrd", false);
    entry.Secret = e.GetChildValue("secret");
    entry.Hash = e.GetChildValue("hash");
    entry.IsTemplate = ChildBool(e, "istemplate", false);
    entry.InfoTemplate = e.GetChildValue("infotemplate");
    // 161 is also what an entry that is no template gets, as the writer stores this element for
    // templates only.
    entry.UseTabs = static_cast<std::uint32_t>(ChildInt(e, "usetabs", 161));
    entry.IsLink = ChildBool(e, "islink", false);
    entry.LinkedItem = e.GetChildValue("linkeditem");
    entry.SecondEye = false;
    if (const TXmlNode* urls = e.GetChildNode("urls"); urls != nullptr) {
        for (const TXmlNode& url : urls->ChildNodes()) {
            entry.AddURL(url.Text());
        }
    }
    if (const TXmlNode* fields = e.GetChildNode("customfields");
        fields != nullptr && fields->HasChildNodes()) {
        // The test above only decides whether there is anything to load; the call is given the
        // entry's own element and not the customfields child.
        entry.Fields().LoadFromXml(e);
    }
    // Needs the password and the link flag read before it.
    if (entry.Template.empty() && (!entry.Pass.empty() || entry.IsLink)) {
        entry.Template = kDefaultAutoTypeTemplate;
    }
    // A link shows its master's fields, which get their layout with the
    // master; laying them out here by the link's kind could reshape them.
    if (!entry.IsLink) {
        entry.ApplyFieldLayout(entry.InfoClass());
    }
    ReadTANs(e, entry);
    ReadAttachments(e, entry);
    // False for the versions themselves, so the recursion is one level deep whatever the file
    // contains.
    if (withHistory) {
        if (const TXmlNode* history = e.GetChildNode("hitems"); history != nullptr) {
            for (const TXmlNode& child : history->ChildNodes()) {
                ReadEntry(child, entry.HistoryItems().AddLoaded(child.GetChildValue("fingerprint")),
                          false);
            }
        }
    }
}

void BodyReader::ReadTANs(const TXmlNode& e, TInfo2Item& entry) {
    const TXmlNode* tans = e.GetChildNode("tans");
    if (tans == nullptr) {
        return;
    }
    for (const TXmlNode& child : tans->ChildNodes()) {
        TTANItem& tan = entry.TANs().Add();
        tan.sNumber = child.GetChildValue("number");
        tan.Value = child.GetChildValue("value");
        tan.Used = ChildTime(child, "used", 0);
        const TXmlNode* amount = child.GetChildNode("amount");
        // The node is looked up first so that a missing amount gives 0 without any conversion.
        tan.Amount = amount != nullptr ? ReadAmount(amount->Text()) : 0;
        tan.Comment = child.GetChildValue("comment");
        tan.CCode = child.GetChildValue("ccode");
    }
}

void BodyReader::ReadAttachments(const TXmlNode& e, TInfo2Item& entry) {
    const TXmlNode* attachments = e.GetChildNode("attachments");
    if (attachments == nullptr) {
        return;
    }
    for (const TXmlNode& child : attachments->ChildNodes()) {
        TAttachment& a = entry.Attachments().Add();
        a.FileName = child.GetChildValue("filename");
        a.OriginalPath = child.GetChildValue("originalpath");
        a.LastModified = ChildTime(child, "lastmodified", 0);
        // The decoded bytes are held in a SecureBytes, since an attachment may be as confidential
        // as the entry it belongs to.
        const SecureBytes data = DecodeBase64(child.GetChildValue("data"));
        a.Data().Clear();
        a.Data().WriteBuffer(data);
        // Writing leaves the position at the end, so without this the next read from the data
        // would start there and find nothing.
        a.Data().SetPosition(0);
    }
}

}  // namespace

// The writer lives for this one call. If it throws, the pieces already flushed remain in the
// stream, so the caller has to discard an incomplete body.
void WritePassFileBody(TPassFile& database, Stream& stream, bool encrypted) {
    BodyWriter(database, stream, encrypted).Write();
}

// For a document that has already been parsed. The flag must tell how the global field values were
// written.
void ReadPassFileBody(TPassFile& database, const TXmlNode& root, bool encrypted) {
    BodyReader(database, encrypted).Read(root);
}

// Parses and fills the database in one pass, which means that entries are taken over as they are
// completed and not after the whole tree has been built. It reads global field values in their
// protected form. An exception can leave the database with cleared or partly filled trees.
void ReadPassFileBody(TPassFile& database, SecureString&& text) {
    BodyReader reader(database, true);
    // Has to come before the parse, since the sink starts adding items while the text is still
    // being read.
    reader.ClearTrees();
    TXmlParser parser;
    parser.LoadBytes(std::move(text), &reader);
    const TXmlNode& root = parser.Root();
    // Text decrypted with a wrong key may still get through the parser without giving a proper
    // body, so a missing root name or passwords element is reported as a wrong password.
    if (root.NodeName().empty() || root.GetChildNode("passwords") == nullptr) {
        throw EInvalidPassword();
    }
    // Runs only after the check, so a body that fails it does not change the settings. The root
    // belongs to the parser, which therefore has to stay alive until this returns.
    reader.ReadRest(root);
}

}  // namespace cv
