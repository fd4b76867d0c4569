export interface GuardOptions {
  enabled: boolean;
  scanText: boolean;
  scanImages: boolean;
}
export type FindingType =
  | "card"
  | "mrz"
  | "doc"
  | "iban"
  | "email"
  | "ssn"
  | "ip"
  | "phone"
  | "apikey"
  | "privkey"
  | "password"
  | "hexsecret"
  | "mnemonic"
  | "address";
export interface Finding {
  type: FindingType;
  label: string;
}
export interface ScanOptions {
  /** Lenient mode for text read by OCR: cards without the Luhn check, document zones and wording. */
  ocr?: boolean;
}
export declare const GUARD_DEFAULTS: Readonly<GuardOptions>;
/** At most one finding per category, in a fixed order; [] when the text looks clean. */
export declare function scanText(text: unknown, opts?: ScanOptions): Finding[];
