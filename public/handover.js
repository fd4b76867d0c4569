// The conversation export format "handover.md": writer and reader.

const NOT_YET = "the handover format is not available in this build yet";

export const Handover = Object.freeze({
  SCHEMA: "corvelline/handover@1",
  serialize() {
    throw new Error(NOT_YET);
  },
  parse() {
    throw new Error(NOT_YET);
  },
});
