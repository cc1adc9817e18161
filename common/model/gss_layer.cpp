/*
 * Carries out authentication handshakes by passing each call of the GssLayer interface on to the
 * system's GSS-API library. A caller acquires a credential, then repeats InitSecContext or
 * AcceptSecContext with the same context pointer, exchanging tokens with the peer while the status
 * asks for more. The layer object has no fields: the state of a handshake lives in the caller's
 * credential and context, whose destructors release the library's handles. Library status codes
 * are returned as they come, and DisplayStatus turns them into text.
 */
#include "common/model/gss_layer.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <cstring>

namespace cv {

// These constants meet the library unconverted, the flags on the way in and the status codes on
// the way out, so a differing value must stop the build.
static_assert(kGssClientContextFlags ==
              (GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG));
static_assert(GssStatus::kContinueNeeded == GSS_S_CONTINUE_NEEDED);
static_assert(GssStatus::kBadMech == GSS_S_BAD_MECH);
static_assert(GssStatus::kNoContext == GSS_S_NO_CONTEXT);
static_assert(GssStatus::kFailure == GSS_S_FAILURE);

namespace {

// Mechanism identifiers in DER form (without tag and length).
// Kerberos 5: 1.2.840.113554.1.2.2
char kKerberosOid[] = "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02";
// SPNEGO: 1.3.6.1.5.5.2
char kSpnegoOid[] = "\x2b\x06\x01\x05\x05\x02";
// NTLM (gss-ntlmssp plugin): 1.3.6.1.4.1.311.2.2.10
char kNtlmOid[] = "\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a";

// sizeof counts the literal's closing zero, which is not part of the identifier: the Kerberos
// array has 10 bytes and the length is 9.
gss_OID_desc kKerberosMech = {sizeof(kKerberosOid) - 1, kKerberosOid};
gss_OID_desc kSpnegoMech = {sizeof(kSpnegoOid) - 1, kSpnegoOid};
gss_OID_desc kNtlmMech = {sizeof(kNtlmOid) - 1, kNtlmOid};

// The result points to static storage, so it stays valid and is never released. A value outside
// the enumeration also ends up as Kerberos.
gss_OID MechOf(TSSPIPackage package) {
    switch (package) {
        case TSSPIPackage::spNTLM:
            return &kNtlmMech;
        case TSSPIPackage::spNegotiate:
            return &kSpnegoMech;
        case TSSPIPackage::spKerberos:
            break;
    }
    return &kKerberosMech;
}

// Owns one library credential. The handle is public so that gss_acquire_cred can write into it,
// and an object must not be copied, or the handle would be released twice.
class Credential final : public GssCredential {
  public:
    ~Credential() override {
        OM_uint32 minor = 0;
        if (handle != GSS_C_NO_CREDENTIAL) {
            gss_release_cred(&minor, &handle);
        }
    }
    gss_cred_id_t handle = GSS_C_NO_CREDENTIAL;
};

class Context final : public GssContext {
  public:
    ~Context() override {
        OM_uint32 minor = 0;
        if (handle != GSS_C_NO_CONTEXT) {
            // Passing no buffer means that no closing token is made for the peer.
            gss_delete_sec_context(&minor, &handle, GSS_C_NO_BUFFER);
        }
    }
    gss_ctx_id_t handle = GSS_C_NO_CONTEXT;
};

struct Name {
    ~Name() {
        OM_uint32 minor = 0;
        if (handle != GSS_C_NO_NAME) {
            gss_release_name(&minor, &handle);
        }
    }
    gss_name_t handle = GSS_C_NO_NAME;
};

// For memory that the library allocates. Input buffers stay plain gss_buffer_desc values, since
// they point at the caller's bytes and must not be released. Releasing an empty buffer does
// nothing, so no test is needed.
struct Buffer {
    ~Buffer() {
        OM_uint32 minor = 0;
        gss_release_buffer(&minor, &value);
    }
    gss_buffer_desc value = GSS_C_EMPTY_BUFFER;
};

// The context object of a step: the caller's one, or a new one that keeps
// whatever handle the library returns.
Context& ContextOf(std::unique_ptr<GssContext>& context) {
    // The object exists before the library is called, so after a failed first step the caller may
    // hold a context without a handle; InitiatorName checks for that.
    if (!context) {
        context = std::make_unique<Context>();
    }
    // A context made by another layer throws std::bad_cast here.
    return dynamic_cast<Context&>(*context);
}

gss_buffer_desc InputBuffer(std::span<const std::uint8_t> input) {
    gss_buffer_desc buffer;
    buffer.length = input.size();
    // The library takes a non-const pointer but does not write through it.
    buffer.value = const_cast<std::uint8_t*>(input.data());
    return buffer;
}

void TakeOutput(Buffer& token, std::vector<std::uint8_t>& output) {
    const auto* bytes = static_cast<const std::uint8_t*>(token.value.value);
    // Replaces the former content, so a step without a token leaves output empty. The bytes are
    // copied because the Buffer releases them when it goes out of scope.
    output.assign(bytes, bytes + token.value.length);
}

// The library hands out one message per call and keeps context nonzero while more follow. They are
// joined to what text already holds, so A and then B read A: B.
void AppendStatusText(std::string& text, OM_uint32 code, int type) {
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        Buffer message;
        if (GSS_ERROR(
                gss_display_status(&minor, code, type, GSS_C_NO_OID, &context, &message.value))) {
            return;
        }
        if (message.value.length == 0) {
            // In a do-while loop this jumps to the condition, so an empty last message still ends
            // the loop.
            continue;
        }
        if (!text.empty()) {
            text += ": ";
        }
        text.append(static_cast<const char*>(message.value.value), message.value.length);
    } while (context != 0);
}

class SystemLayer final : public GssLayer {
  public:
    GssStatus QueryPackage(TSSPIPackage package) override {
        OM_uint32 minor = 0;
        gss_OID_set mechs = GSS_C_NO_OID_SET;
        const OM_uint32 major = gss_indicate_mechs(&minor, &mechs);
        if (GSS_ERROR(major)) {
            return {major, minor};
        }
        int present = 0;
        // present stays 0 if the test itself fails, which then reads as a missing mechanism. The
        // set was allocated by the library and is released on both outcomes.
        gss_test_oid_set_member(&minor, MechOf(package), mechs, &present);
        gss_release_oid_set(&minor, &mechs);
        return present ? GssStatus{} : GssStatus{GSS_S_BAD_MECH, 0};
    }

    GssStatus AcquireCredential(TSSPIPackage package, GssCredUsage usage,
                                std::unique_ptr<GssCredential>& credential) override {
        auto result = std::make_unique<Credential>();
        gss_OID_set_desc mechs = {1, MechOf(package)};
        OM_uint32 minor = 0;
        const OM_uint32 major =
            gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs,
                             usage == GssCredUsage::Initiate ? GSS_C_INITIATE : GSS_C_ACCEPT,
                             &result->handle, nullptr, nullptr);
        // GSS_ERROR looks at the error bits alone, so a status with mere supplementary information
        // still hands over the credential. On an error the caller's pointer is left as it was.
        if (!GSS_ERROR(major)) {
            credential = std::move(result);
        }
        return {major, minor};
    }

    GssStatus InitSecContext(GssCredential& credential, std::unique_ptr<GssContext>& context,
                             TSSPIPackage package, std::string_view target, std::uint32_t flags,
                             std::span<const std::uint8_t> input,
                             std::vector<std::uint8_t>& output) override {
        OM_uint32 minor = 0;
        Name targetName;
        // Without a target the handle stays GSS_C_NO_NAME. The text is read as a host-based
        // service, in the form service@host, and its length is passed, so it needs no closing
        // zero.
        if (!target.empty()) {
            gss_buffer_desc text = {target.size(), const_cast<char*>(target.data())};
            const OM_uint32 major =
                gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, &targetName.handle);
            if (GSS_ERROR(major)) {
                // Returns before ContextOf, so a name that cannot be imported leaves context and
                // output untouched.
                return {major, minor};
            }
        }
        Context& ctx = ContextOf(context);
        gss_buffer_desc in = InputBuffer(input);
        Buffer out;
        // The context handle is read and written: empty on the first step, then updated by the
        // library. The first step has no token from the peer, and empty input is passed as no
        // buffer.
        const OM_uint32 major = gss_init_sec_context(
            &minor, dynamic_cast<Credential&>(credential).handle, &ctx.handle, targetName.handle,
            MechOf(package), flags, GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS,
            input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out.value, nullptr, nullptr);
        // Done whatever the status, since a failed step can also produce a token that tells the
        // peer about the error.
        TakeOutput(out, output);
        return {major, minor};
    }

    GssStatus AcceptSecContext(GssCredential& credential, std::unique_ptr<GssContext>& context,
                               std::span<const std::uint8_t> input,
                               std::vector<std::uint8_t>& output) override {
        OM_uint32 minor = 0;
        Context& ctx = ContextOf(context);
        gss_buffer_desc in = InputBuffer(input);
        Buffer out;
        // The input is passed even when empty, because an acceptor always starts from the
        // initiator's token. The initiator's name is not asked for here; InitiatorName fetches it
        // later.
        const OM_uint32 major = gss_accept_sec_context(
            &minor, &ctx.handle, dynamic_cast<Credential&>(credential).handle, &in,
            GSS_C_NO_CHANNEL_BINDINGS, nullptr, nullptr, &out.value, nullptr, nullptr, nullptr);
        TakeOutput(out, output);
        return {major, minor};
    }

    GssStatus InitiatorName(const GssContext& context, std::string& name) override {
        const auto& ctx = dynamic_cast<const Context&>(context);
        if (ctx.handle == GSS_C_NO_CONTEXT) {
            return {GSS_S_NO_CONTEXT, 0};
        }
        OM_uint32 minor = 0;
        Name source;
        int open = 0;
        OM_uint32 major = gss_inquire_context(&minor, ctx.handle, &source.handle, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, &open);
        if (GSS_ERROR(major)) {
            return {major, minor};
        }
        // The library can also describe a context whose handshake is still going on. The name is
        // given out once the context is fully open, and until then name keeps its old value.
        if (!open) {
            return {GSS_S_NO_CONTEXT, 0};
        }
        Buffer text;
        major = gss_display_name(&minor, source.handle, &text.value, nullptr);
        if (GSS_ERROR(major)) {
            return {major, minor};
        }
        name.assign(static_cast<const char*>(text.value.value), text.value.length);
        return {};
    }

    std::string DisplayStatus(GssStatus status) override {
        std::string text;
        AppendStatusText(text, status.major, GSS_C_GSS_CODE);
        // The minor code belongs to the mechanism, and zero means it has nothing to add. Its text
        // follows that of the major code, after a colon.
        if (status.minor != 0) {
            AppendStatusText(text, status.minor, GSS_C_MECH_CODE);
        }
        return text;
    }
};

}  // namespace

GssLayer& SystemGssLayer() {
    // Created at the first call and shared by all callers until the program ends.
    static SystemLayer layer;
    return layer;
}

}  // namespace cv
