-- Speaker labels from diarisation ("Speaker 1", ...); NULL shows the generic label.
ALTER TABLE transcript_segments ADD COLUMN speaker_label TEXT;
