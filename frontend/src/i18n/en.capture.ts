// English texts of the capture overlay's colour picker and effects.
export const enCapture: Record<string, string> = {
  "capture.colour.loupe": "Magnifier",
  "capture.colour.value": "Colour under the pointer",
  "capture.colour.point": "{{x}}, {{y}}",
  "capture.colour.keys": "C copies · F changes the form · arrows move by a pixel",
  "capture.colour.copied": "Copied {{colour}}",
  "capture.effects": "Effects",
  "capture.effects.shadow": "Shadow",
  "capture.effects.shadowBlur": "Shadow size",
  "capture.effects.cornerRadius": "Rounded corners",
};
