// What the voice window asks of the back end: the candidate the user picked,
// or another try at the transcription.
import { invoke } from "../../bridge/bridge";

export const pickCandidate = (fileKey: string) => invoke("pick_voice_candidate", { fileKey });

export const retryTranscription = () => invoke("retry_voice_transcription");
