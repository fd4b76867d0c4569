// The conversation export format "handover.md": writer and reader. Pure: no storage, no page.

const SCHEMA = "corvelline/handover@1";
const HEADINGS = { you: "## user", ai: "## assistant" };
const ROLES = { user: "you", assistant: "ai" };
const HEADING_LINE = /^## (user|assistant)\s*$/;

const text = (v) => (v === undefined || v === null ? "" : String(v));
// Header values are single lines; a line break would end the header early.
const oneLine = (v) => text(v).replace(/[\r\n]+/g, " ");

// Quoted too when white space surrounds it: the reader trims header values.
function escapeTitle(title) {
  return /[:#"\r\n]/.test(title) || title !== title.trim() ? JSON.stringify(title) : title;
}

function unescapeTitle(raw) {
  if (raw.length >= 2 && raw.startsWith('"') && raw.endsWith('"')) {
    try {
      return JSON.parse(raw);
    } catch {
      return raw;
    }
  }
  return raw;
}

function serialize(conversation) {
  const c = conversation ?? {};
  const head = [
    "---",
    `schema: ${SCHEMA}`,
    `created: ${oneLine(c.created) || new Date().toISOString()}`,
    `model: ${oneLine(c.model) || "unknown"}`,
  ];
  const title = text(c.title);
  if (title !== "") head.push(`title: ${escapeTitle(title)}`);
  head.push("---");
  const blocks = (Array.isArray(c.messages) ? c.messages : [])
    .filter((m) => m && Object.hasOwn(HEADINGS, m.role))
    .map((m) => `${HEADINGS[m.role]}\n\n${text(m.text).trim()}`);
  return `${head.join("\n")}\n${blocks.join("\n\n")}\n`;
}

function readHeader(lines) {
  const header = new Map();
  for (const line of lines) {
    const colon = line.indexOf(":");
    if (colon >= 0) header.set(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
  }
  return header;
}

function readMessages(body) {
  const messages = [];
  let role = null;
  let lines = [];
  const flush = () => {
    const t = lines.join("\n").trim();
    if (role && t !== "") messages.push({ role, text: t });
  };
  for (const line of body.split("\n")) {
    const h = HEADING_LINE.exec(line);
    if (h) {
      flush();
      role = ROLES[h[1]];
      lines = [];
    } else {
      lines.push(line);
    }
  }
  flush();
  return messages;
}

// Every line end becomes a line feed: the carriage returns before it go too (a CRLF, or a stray
// CR before one), so a text read here has none that a later export could turn into a line end.
function lineFeeds(s) {
  const lines = s.split("\n");
  for (let i = 0; i < lines.length - 1; i++) {
    const line = lines[i];
    let end = line.length;
    while (end > 0 && line.charCodeAt(end - 1) === 13) end--;
    if (end < line.length) lines[i] = line.slice(0, end);
  }
  return lines.join("\n");
}

function parse(input) {
  const src = lineFeeds(text(input));
  let header = new Map();
  let body = src;
  if (src.startsWith("---\n")) {
    const end = src.indexOf("\n---", 4);
    if (end >= 0) {
      header = readHeader(src.slice(4, end).split("\n"));
      body = src.slice(end + 4).replace(/^\n+/, "");
    }
  }
  const out = {};
  if (header.has("title")) {
    const title = unescapeTitle(header.get("title"));
    if (title !== "") out.title = title;
  }
  if (header.has("model")) out.model = header.get("model");
  if (header.has("created")) out.created = header.get("created");
  out.messages = readMessages(body);
  return out;
}

export const Handover = Object.freeze({ SCHEMA, serialize, parse });
