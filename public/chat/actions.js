// The answer actions under the thread's rows. Stand-ins until the send pipeline lands.
const cancelMsg = () => {};
const showDismissed = () => {};
const retrieveMsg = () => {};
const resendMsg = () => {};
const retryMsg = () => {};

export const handlers = { cancelMsg, showDismissed, retrieveMsg, resendMsg, retryMsg };
