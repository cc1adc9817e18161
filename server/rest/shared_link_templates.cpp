// The three shared-link pages. The style sheet and the script carry the
// answer's nonce, the only ones the pages' policy lets run; the copy buttons
// are wired by the script, not by inline handlers.

#include "server/rest/shared_link_pages.h"

namespace cv {

namespace {

// A macro and not a constant, because adjacent string literals join at compile time: each page
// becomes one literal that a string_view can hold without any building at run time. Nothing in the
// three templates uses the classes .field, .field_data, .tooltip, .url and .error-message, so they
// can only style markup put in place of <#SHAREDLINK_CONTENT>. A class renamed here must be
// renamed in that markup too.
#define CV_SHARED_LINK_HEAD                                                                   \
    "<!DOCTYPE html>\r\n"                                                                     \
    "<html lang=\"en\">\r\n"                                                                  \
    "<head>\r\n"                                                                              \
    "<meta charset=\"utf-8\">\r\n"                                                            \
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"            \
    "<meta name=\"referrer\" content=\"no-referrer\">\r\n"                                    \
    "<title><#TITLE></title>\r\n"                                                             \
    "<style nonce=\"<#NONCE>\">\r\n"                                                          \
    "body{margin:0;background:#1e2a33;color:#f5f5f5;font-family:sans-serif;}\r\n"             \
    ".page{max-width:40em;margin:2em auto;padding:1.5em;background:#26343f;"                  \
    "border-radius:8px;}\r\n"                                                                 \
    ".logo{display:flex;align-items:center;gap:.6em;font-size:1.3em;font-weight:bold;}\r\n"   \
    ".warning{border-left:4px solid #e0a030;padding:.2em 1em;margin:1em 0;}\r\n"              \
    ".field{margin:.8em 0;}\r\n"                                                              \
    ".field span{display:block;margin-bottom:.2em;color:#b8c7d2;}\r\n"                        \
    ".field_data{display:flex;gap:.4em;}\r\n"                                                 \
    ".field_data input{flex:1;padding:.4em;background:#1e2a33;color:#f5f5f5;"                 \
    "border:1px solid #4a5d6b;border-radius:4px;}\r\n"                                        \
    ".tooltip{position:relative;display:inline-block;}\r\n"                                   \
    ".tooltip button{background:#3a7bd5;border:0;border-radius:4px;padding:.3em;"             \
    "cursor:pointer;}\r\n"                                                                    \
    ".tooltip .tooltiptext{visibility:hidden;position:absolute;bottom:125%;right:0;"          \
    "white-space:nowrap;background:#000;color:#fff;padding:.3em .6em;border-radius:4px;}\r\n" \
    ".tooltip:hover .tooltiptext{visibility:visible;}\r\n"                                    \
    ".url{margin:.8em 0;word-break:break-all;}\r\n"                                           \
    ".url a{color:#f5f5f5;}\r\n"                                                              \
    ".error-message{border-left:4px solid #d04040;padding:.2em 1em;}\r\n"                     \
    "input[type=submit]{background:#3a7bd5;color:#fff;border:0;border-radius:4px;"            \
    "padding:.6em 1.4em;font-size:1em;cursor:pointer;}\r\n"                                   \
    "</style>\r\n"                                                                            \
    "</head>\r\n"

// Drawn inline, so showing the logo takes no second request. Colours are set by SVG attributes
// such as fill and stroke, not by style attributes, which a nonce cannot admit.
#define CV_SHARED_LINK_LOGO                                                                      \
    "<div class=\"logo\"><svg width=\"40\" height=\"40\" viewBox=\"0 0 40 40\" "                 \
    "aria-hidden=\"true\"><path d=\"M20 3 L35 9 V19 C35 28 28 35 20 38 C12 35 5 28 5 19 V9 Z\" " \
    "fill=\"#3a7bd5\"/><rect x=\"14\" y=\"18\" width=\"12\" height=\"10\" rx=\"2\" "             \
    "fill=\"#f5f5f5\"/><path d=\"M16 18 V15 A4 4 0 0 1 24 15 V18\" stroke=\"#f5f5f5\" "          \
    "stroke-width=\"2\" fill=\"none\"/></svg><span>Corvane Server</span></div>\r\n"

// The form names no action, so the browser posts to the address the page was loaded from and the
// link's identifier goes along unchanged. Loading this page with a GET reveals nothing by itself;
// only the submit does. <#SHAREDLINK_BUTTON> stands inside a quoted attribute, so a quote in its
// text must be escaped.
constexpr std::string_view kLinkWarningPage = CV_SHARED_LINK_HEAD
    "<body>\r\n"
    "<div class=\"page\">\r\n" CV_SHARED_LINK_LOGO
    "<p><#SHAREDLINK_HEADER></p>\r\n"
    "<div class=\"warning\"><#SHAREDLINK_CONTENT></div>\r\n"
    "<form method=\"post\">\r\n"
    "<input type=\"submit\" name=\"reveal\" value=\"<#SHAREDLINK_BUTTON>\">\r\n"
    "</form>\r\n"
    "</div>\r\n"
    "</body>\r\n"
    "</html>\r\n";

// <#NONCE> occurs twice here, in the style and in the script, and both must be filled with the
// same value. The script finds its parts by id: a button with data-copy="f1" needs an input with
// id "f1" and an element with id "tooltip-f1", or the click handler fails on null. It stands after
// the content so that the buttons exist when it looks for them. input.select() comes first because
// execCommand('copy'), used where navigator.clipboard is absent or refuses, copies the selection.
constexpr std::string_view kLinkContentPage = CV_SHARED_LINK_HEAD
    "<body>\r\n"
    "<div class=\"page\">\r\n" CV_SHARED_LINK_LOGO
    "<p><#SHAREDLINK_HEADER></p>\r\n"
    "<div class=\"content\"><#SHAREDLINK_CONTENT></div>\r\n"
    "</div>\r\n"
    "<script nonce=\"<#NONCE>\">\r\n"
    "function copyToClipboard(id) {\r\n"
    "  var input = document.getElementById(id);\r\n"
    "  input.select();\r\n"
    "  var done = function () {\r\n"
    "    document.getElementById('tooltip-' + id).textContent = 'Copied: ' + input.value;\r\n"
    "  };\r\n"
    "  if (navigator.clipboard) {\r\n"
    "    navigator.clipboard.writeText(input.value).then(done, function () {\r\n"
    "      document.execCommand('copy');\r\n"
    "      done();\r\n"
    "    });\r\n"
    "  } else {\r\n"
    "    document.execCommand('copy');\r\n"
    "    done();\r\n"
    "  }\r\n"
    "}\r\n"
    "document.querySelectorAll('button[data-copy]').forEach(function (button) {\r\n"
    "  button.addEventListener('click', function () {\r\n"
    "    copyToClipboard(button.getAttribute('data-copy'));\r\n"
    "  });\r\n"
    "});\r\n"
    "</script>\r\n"
    "</body>\r\n"
    "</html>\r\n";

// <#SHAREDLINK_CONTENT> has no element of its own around it here, unlike on the other two pages,
// so the filled-in markup must bring its own block.
constexpr std::string_view kLinkErrorPage = CV_SHARED_LINK_HEAD
    "<body>\r\n"
    "<div class=\"page\">\r\n" CV_SHARED_LINK_LOGO
    "<h1><#SHAREDLINK_HEADER></h1>\r\n"
    "<#SHAREDLINK_CONTENT>\r\n"
    "</div>\r\n"
    "</body>\r\n"
    "</html>\r\n";

#undef CV_SHARED_LINK_HEAD
#undef CV_SHARED_LINK_LOGO

}  // namespace

// The view points at a constant that lives as long as the program, so it may be kept. The
// placeholders are still in it; a caller fills them in a copy.
std::string_view SharedLinkTemplate(SharedLinkPage page) noexcept {
    switch (page) {
        case SharedLinkPage::Warning:
            return kLinkWarningPage;
        case SharedLinkPage::Content:
            return kLinkContentPage;
        case SharedLinkPage::Error:
            return kLinkErrorPage;
    }
    // Reached only by a value that is no enumerator. It gets the error page, which has neither a
    // form nor a script.
    return kLinkErrorPage;
}

}  // namespace cv
