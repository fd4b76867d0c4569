// The one door the send pipeline uses to upload the waiting attachment. Stand-in until the
// chunked upload lands: it refuses, so a file never leaves silently.
export async function uploadAttachment() {
  throw new Error("attachments are not available yet");
}
