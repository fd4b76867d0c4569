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
export interface PruneTuning {
  keepRecentPairs?: number;
  minRecentPairs?: number;
  threshold?: number;
}
export declare const PRUNE_DEFAULTS: Readonly<PruneOptions>;
export declare function pruneMessages(
  messages: PruneMessage[],
  options?: PruneOptions,
  tuning?: PruneTuning
): PruneMessage[];
export declare function pruneForHandover(messages: PruneMessage[], options?: PruneOptions): PruneMessage[];
