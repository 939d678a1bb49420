// Uploads the user asked for and now waits on (a transcription requested, an upload sent
// again from the Uploads screen): their parts go out at once beside transfers that hold
// their host's places, where others take their turn.
const asked = new Set<string>();

export const userWaitsFor = (recordingId: string) => void asked.add(recordingId);
export const userWaits = (recordingId: string) => asked.has(recordingId);
export const userStoppedWaiting = (recordingId: string) => void asked.delete(recordingId);
