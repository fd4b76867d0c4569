// Provider terms: the table of published documents, the consent fingerprint and the sheet's text. Pure.
import { esc } from "../helpers.js";

export const TERMS_KEY = "corvl.termsAccepted";

export const VENDOR_TERMS = Object.freeze({
  groq: {
    name: "Groq",
    links: [
      ["Groq Terms of Use", "https://groq.com/terms-of-use/"],
      ["Groq Privacy Policy", "https://groq.com/privacy-policy/"],
    ],
  },
  openai: {
    name: "OpenAI (API Platform)",
    links: [
      ["OpenAI Usage Policies", "https://openai.com/policies/usage-policies/"],
      ["OpenAI Business Terms (API)", "https://openai.com/policies/business-terms/"],
      ["OpenAI Privacy Policy", "https://openai.com/policies/privacy-policy/"],
    ],
  },
  google: {
    name: "Google — Gemini API (Paid Services)",
    links: [
      ["Gemini API Additional Terms of Service", "https://ai.google.dev/gemini-api/terms"],
      ["Google APIs Terms of Service", "https://developers.google.com/terms"],
      ["Google Cloud Terms of Service", "https://cloud.google.com/terms"],
      ["Generative AI Prohibited Use Policy", "https://policies.google.com/terms/generative-ai/use-policy"],
      ["Google Privacy Policy", "https://policies.google.com/privacy"],
    ],
  },
  cloudflare: {
    name: "Cloudflare (Workers AI)",
    links: [
      ["Cloudflare Website Terms", "https://www.cloudflare.com/website-terms/"],
      ["Developer Platform / Workers AI Terms", "https://www.cloudflare.com/service-specific-terms-developer-platform/"],
    ],
  },
  pollinations: {
    name: "Pollinations",
    links: [["Pollinations.ai (public, keyless service)", "https://pollinations.ai/"]],
  },
});

export const vendorKey = (entry) => (entry && typeof entry.vendor === "string" ? entry.vendor.toLowerCase() : "");

const termsOf = (key) => (Object.prototype.hasOwnProperty.call(VENDOR_TERMS, key) ? VENDOR_TERMS[key] : null);

export function termsFingerprint(key) {
  const t = termsOf(key);
  return t ? t.links.map((l) => l[1]).join("|") : "none";
}

// Provider keys whose stored fingerprint is still the current one; unreadable JSON is no consent.
export function acceptedFrom(raw) {
  let stored;
  try {
    stored = JSON.parse(raw ?? "{}");
  } catch {
    return new Set();
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return new Set();
  return new Set(Object.keys(stored).filter((k) => stored[k] === termsFingerprint(k)));
}

// The consent store's text after accepting one provider.
export function withConsent(raw, key) {
  let stored = {};
  try {
    const v = JSON.parse(raw ?? "{}");
    if (v && typeof v === "object" && !Array.isArray(v)) stored = v;
  } catch {
    /* unreadable: start over */
  }
  return JSON.stringify({ ...stored, [key]: termsFingerprint(key) });
}

const linkHref = (a) => (/^https?:\/\//.test(a) ? a : "#");

// The sheet's body for one catalogue entry; every model and provider text escaped.
export function termsBodyHtml(entry) {
  const key = vendorKey(entry);
  const t = termsOf(key);
  const id = String(entry.model ?? "");
  const label = typeof entry.label === "string" && entry.label ? entry.label : id;
  const provider = t ? t.name : typeof entry.vendor === "string" && entry.vendor ? entry.vendor : "?";
  let html =
    `<p>You're about to use <b>${esc(label)}</b> (<code>${esc(id)}</code>), served by <b>${esc(provider)}</b>. ` +
    `Corvelline's mixnet hides <i>who</i> is asking, but the prompt itself is processed by this third party under <b>their</b> terms. ` +
    `Review each document below, then confirm you have read and agree to them before this model can be used:</p>`;
  if (t && t.links.length > 0) {
    html +=
      `<ul class="termslinks">` +
      t.links
        .map(([lbl, addr]) => `<li><a class="alink" href="${esc(linkHref(addr))}" data-click="openLink" data-click-pass="href" data-prevent>${esc(lbl)} ↗</a></li>`)
        .join("") +
      `</ul>`;
  } else {
    html += `<p class="hint">This provider publishes no formal terms page.</p>`;
  }
  if (entry.trainsOnInput) {
    html += `<p class="hint warn">⚠ Flagged “trains on input” — this provider may retain or train on what you send. Don’t paste anything you wouldn’t make public.</p>`;
  } else {
    let p =
      "On the paid API tier this provider does <b>not</b> use your prompts or responses to train or improve its products; " +
      "it may log them briefly, solely to detect abuse and keep the service secure.";
    if (typeof entry.retentionDays === "number") {
      const days = entry.retentionDays === 0 ? "0 days (zero data retention)" : `${esc(String(entry.retentionDays))} days`;
      p += ` This provider states it keeps API inputs for <b>${days}</b> for abuse monitoring, then deletes them.`;
    }
    html += `<p class="hint">${p}</p>`;
  }
  return html;
}
