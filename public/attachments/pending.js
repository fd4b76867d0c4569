// The attachment row's upload cancel and the picture-edit choice. Stand-ins until the attachment
// chip lands; the conversation view draws their buttons.
const cancelUpload = () => {};
const iterateImg = () => {};

export const handlers = { cancelUpload, iterateImg };
