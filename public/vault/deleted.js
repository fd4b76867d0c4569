// Ids of the conversations deleted in this run: nothing stores one of them again.
const deleted = new Set();

export const markDeleted = (id) => deleted.add(id);
export const unmarkDeleted = (id) => deleted.delete(id);
export const isDeleted = (id) => deleted.has(id);
