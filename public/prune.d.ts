export interface PruneOptions {
  topicShift: boolean;
  whitespace: boolean;
  requestTrim: boolean;
  handover: boolean;
  ctxPairs: number;
}
export interface PruneMessage {
  role: "user" | "assistant";
  content: unknown;
  [other: string]: unknown;
}
/** A message as returned: `content` is always text. */
export interface PrunedMessage extends PruneMessage {
  content: string;
}
export interface PruneTuning {
  /** Complete pairs added when no related turn carries an answer (default 1). */
  keepRecentPairs?: number;
  /** Complete pairs always sent; defaults to the options' ctxPairs, else 0. */
  minRecentPairs?: number;
  /** Least term overlap for an earlier turn to count as related (default 0.08). */
  threshold?: number;
}
export declare const PRUNE_DEFAULTS: Readonly<PruneOptions>;
/** Lower-cased topic terms of three or more letters, stopwords removed. */
export declare function terms(text: unknown): Set<string>;
/** Shared terms over all terms; 0 when either set is empty. */
export declare function jaccard(a: Set<string>, b: Set<string>): number;
export declare function normalizeWhitespace(text: unknown): string;
/** The request without leading and trailing filler; unchanged (trimmed) when nothing would be left. */
export declare function trimRequest(text: unknown): string;
/** A new list: related and recent earlier messages, then the prompt (the last message). */
export declare function pruneMessages(
  messages: PruneMessage[],
  options?: Partial<PruneOptions>,
  tuning?: PruneTuning
): PrunedMessage[];
/** A new list of the same length, tidied without dropping any message. */
export declare function pruneForHandover(messages: PruneMessage[], options?: Partial<PruneOptions>): PruneMessage[];
