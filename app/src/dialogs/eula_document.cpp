/*
 * Holds the end user license agreement as Markdown compiled into the program, and hands it out as
 * a read-only view. Nothing is loaded or parsed here, so there is no failure path, and a change to
 * the wording takes effect with the next build.
 */
#include "orvane/app/dialogs/eula_gate.hpp"

namespace orvane::app::dialogs::eula {

namespace {

// A raw string literal: quotes, backslashes and line breaks are taken as written, and it ends at
// the first ")" followed by md and a quote, so that sequence must not occur in the text. The
// heading follows the opening bracket directly, because a line break there would become the first
// character. Each paragraph is one long line, since a break inside it would be part of the
// Markdown. Section 7 refers to others by number, the introduction quotes button captions and
// section 6 describes crash reports, so changes to any of these must be matched here.
constexpr std::string_view kDocument = R"md(# Orvane End User License Agreement

**Last Updated:** 1 December 2026

This End User License Agreement ("Agreement") is a legal agreement between you and the makers of Orvane ("we", "us") about your use of the Orvane early access preview, including its plug-ins, updates and documentation (together, the "Software").

By pressing "I Understand & Continue", installing or using the Software, you agree to this Agreement. If you do not agree, press "Exit" and do not use the Software. This Agreement applies to every early access build until a later version of it is shown to you and accepted.

### 1. Parties and Grant of Licence

We grant you a personal, non-exclusive, non-transferable, revocable licence to install and use the Software on computers you own or control, for evaluation and everyday work during the early access period. The Software is licensed, not sold; we keep all rights not expressly granted here. Early access builds may stop working when a newer build is released, and may be replaced through the update dialog.

### 2. Restrictions

You may not sell, rent, lease or sublicense the Software; remove or alter any notice of ownership; or use the Software in breach of any law. You may not reverse engineer the Software except to the extent that the law allows it despite this restriction. You may not use the Software to build a competing product from its code, or to gain access to systems or files that you are not allowed to reach.

### 3. Disclaimer of Warranties

The Software is an early preview. It is provided "as is" and "as available", with all faults and without warranty of any kind, whether express, implied or statutory, including warranties of merchantability, fitness for a particular purpose, accuracy and non-infringement. We do not promise that the Software will be free of errors or run without interruption. Features of an early preview may change, move or disappear between builds without notice, and the file formats it writes may change with them.

### 4. Limitation of Liability and Data Loss

The Software copies, moves, renames and deletes files. You are responsible for keeping backups of your data. To the fullest extent the law permits, we are not liable for any lost or damaged data, lost profits or any indirect, incidental, special or consequential damages arising from the use of, or the inability to use, the Software, including damage caused by transfers, deletions or plug-ins,, even if we were told such damages could occur. Where the law does not allow a limit on liability, our liability is limited to the least amount that the law permits.

### 5. Components from Other Parties

The Software includes components made by others and published under their own licences. Those licences govern your use of those components; nothing in this Agreement limits the rights they give you. Plug-ins that you install from other sources are not part of the Software and are used at your own risk. A plug-in only receives the folders, network hosts and commands that you approve for it in the settings.

### 6. Telemetry and Crash Reports

To find and fix defects, the Software sends anonymous usage diagnostics and crash reports to us, together with a random installation identifier and a device identifier derived from your computer. These reports do not contain the contents of your files. They describe which features are used, how long the window was in use, and where a crash happened in the program. Feedback that you send through the feedback form includes what you type and attach. Reports are sent only after you accept this Agreement, and are kept only as long as they help us improve the Software.

### 7. Termination

This Agreement lasts until it ends. It ends at once and without notice if you break any of its terms, and you may end it at any time by deleting the Software. Sections 3, 4 and 9 survive the end of this Agreement. When it ends, you must stop using the Software and delete every copy.

### 8. Amendments

We may change this Agreement when we publish new versions of the Software. A changed Agreement is shown to you before it applies; continuing to use the Software after accepting it means you agree to the change. If you do not agree to a change, stop using the Software and delete it.

### 9. Contact Information

Questions about this Agreement can be sent through the feedback form in the Software, or to the address given on the Orvane website. We read every message, although we may not be able to answer each one in person.
)md";

}  // namespace

// Returns a view of the literal without copying it. The literal has static storage, so callers may
// keep the view for the whole run and have nothing to free. The view carries its own length and
// includes the line break after the last paragraph. Each call gives the same text; the date near
// the top is ordinary text to this code, which does not read or compare it.
std::string_view agreement_document() {
    return kDocument;
}

}  // namespace orvane::app::dialogs::eula
