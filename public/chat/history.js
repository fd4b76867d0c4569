// The conversation as sent, and the error texts the page reads. Pure.

// Earlier questions and answers with text, then the new question (with its uploads).
export function buildHistory(messages, text, attachments) {
  const out = [];
  for (const m of messages) {
    if ((m.role === "you" || m.role === "ai") && typeof m.text === "string" && m.text.trim() !== "") {
      out.push({ role: m.role === "you" ? "user" : "assistant", content: m.text });
    }
  }
  const q = { role: "user", content: text };
  if (attachments && attachments.length) q.attachments = attachments;
  out.push(q);
  return out;
}

// The uploads a question went with ({sent} of its record, or of a Retry's override), when they
// read as such; null otherwise.
export function carriedUploads(r) {
  const sent = r && Array.isArray(r.sent) ? r.sent : null;
  if (!sent || !sent.length) return null;
  const ok = sent.every((a) => a && typeof a === "object" && typeof a.uploadId === "string" && a.uploadId && typeof a.mimeType === "string");
  return ok ? sent.map((a) => ({ mimeType: a.mimeType, uploadId: a.uploadId })) : null;
}

// What a question asked again takes from its record: the text, and the file it went with.
export function askAgain(q, extra) {
  const o = { text: q.text.trim(), ...extra };
  const sent = carriedUploads(q);
  if (sent) {
    o.sent = sent;
    if (q.att) o.att = q.att;
    if (q.editRef) o.editRef = true;
  } else if (q.att) o.att = q.att;  // its upload did not finish: the file goes up again
  return o;
}

// The core's answer for a turn dismissed before its request left.
export const isNotSent = (t) => String(t ?? "") === "cancelled before it was sent — nothing was billed";
export const FILE_NOT_HELD = "the file of this question is no longer held here — attach it again, then press Retry";

export const isUploadGone = (t) => /\bunknown upload\b/i.test(String(t ?? ""));
export const uploadGoneText = (inComposer) =>
  "the file sent with this question is no longer on the relay server, so it was not answered or billed — " +
  (inComposer ? "it is back in the composer with the question: press Send to upload it again" : "attach it again and send the question");

export const isModelGone = (t) => /no longer available|not_found|not found|\b404\b/i.test(String(t ?? ""));
export const isTransportFailure = (t) => /mixnet|no reply|stream ended|not connected/i.test(String(t ?? ""));
export const isProviderRefusal = (t) => /^(Declined by Google|No picture from Google) \(/.test(String(t ?? ""));

export const modelGoneText = (removed, selected) =>
  `“${removed}” is no longer available from the provider — removed it and switched to ${selected || "no model"}. Please resend.`;

// What a reply charged: a top-level "priceCorvl" of the usage, else the billing's (where the core
// puts it). Null when neither is a number.
export function chargeOf(usage) {
  const u = usage && typeof usage === "object" ? usage : {};
  const n = (v) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  return n(u.priceCorvl) ?? n(u.billing && typeof u.billing === "object" ? u.billing.priceCorvl : undefined);
}

// The notes of a finished answer: a provider refusal moves from the text into the note, a picture
// drawn at another size than asked says so (naming the model the turn went to), and an overcharge
// warning stands beside either in a note of its own.
export function settleNotes(ai, { imageSize, requestedSize, label, warning }) {
  if (isProviderRefusal(ai.text)) {
    ai.note = ai.text;
    ai.noteKind = "rust";
    ai.text = "";
    ai.canResend = true;
  }
  const drawn = typeof imageSize === "string" ? imageSize : "";
  if (drawn && ai.images && drawn !== requestedSize) {
    ai.note = `Drawn at ${drawn} — ${requestedSize} isn't supported by ${label}. Billed at ${drawn}.`;
  }
  if (warning) ai.priceNote = warning;
}
