// Prompts that look like they need live data: whole-word patterns in English and German. Pure.

const WORDS = [
  ["today", "tonight", "tomorrow", "right now", "currently", "latest", "newest", "this week", "this weekend", "this month", "this morning", "this evening", "so far"],
  ["heute", "morgen", "gerade", "aktuell", "neuest", "jüngst", "derzeit", "momentan", "diese woche", "dieses wochenende"],
  ["weather", "forecast", "temperature", "will it rain", "how hot is", "how cold is", "how warm is"],
  ["wetter", "vorhersage", "temperatur", "regnet", "regnen", "schneit", "wie warm", "wie kalt", "wie heiß"],
  ["score", "final score", "who won", "who is winning", "standings", "league table", "fixture", "kickoff", "kick-off", "kick off"],
  ["ergebnis", "spielstand", "wer gewann", "wer gewinnt", "wer hat gewonnen", "tabelle", "anstoß", "anpfiff"],
  ["price of", "stock price", "share price", "exchange rate", "how much is", "current price"],
  ["kurs", "aktienkurs", "wechselkurs", "preis von", "was kostet", "wie viel kostet"],
  ["news", "breaking", "headlines", "who is the current", "latest on"],
  ["nachrichten", "schlagzeile", "wer ist der aktuelle", "neuigkeiten"],
];

// A word character: any letter (diacritics and ß included), digit or underscore.
const W = "[\\p{L}\\p{N}_]";
export const LIVE_HINTS = WORDS.map(
  (alts) => new RegExp(`(?<!${W})(?:${alts.join("|")})(?!${W})`, "iu")
);

export const looksTimeSensitive = (text) => LIVE_HINTS.some((re) => re.test(String(text ?? "")));
