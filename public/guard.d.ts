export interface GuardOptions {
  enabled: boolean;
  scanText: boolean;
  scanImages: boolean;
}
export interface Finding {
  type: string;
  label: string;
}
export declare const GUARD_DEFAULTS: Readonly<GuardOptions>;
export declare function scanText(text: unknown, opts?: Partial<GuardOptions>): Finding[];
