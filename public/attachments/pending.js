// The attachment row's upload cancel. Stand-in until the attachment chip lands; the conversation
// view draws its button.
const cancelUpload = () => {};

export const handlers = { cancelUpload };
