// The Stage's four looks. The control page is never themed: the shared style sheet gives
// the same variables the club colours.
export const themeTable = Object.freeze({
  club: {
    label: 'Lorvane',
    palette: { main: '#ffef9d', second: '#8bafa9', deep: '#485d69', hot: '#f26868' },
  },
  eighties: {
    label: 'The eighties',
    palette: { main: '#ff9fe0', second: '#5fd6e6', deep: '#5b4391', hot: '#ff5c8a' },
  },
  disco: {
    label: 'Disco',
    palette: { main: '#ffd35c', second: '#c9a2ff', deep: '#63418a', hot: '#ff7a59' },
  },
  christmas: {
    label: 'Christmas',
    palette: { main: '#ffe08a', second: '#86d49b', deep: '#b5302a', hot: '#ff5a4f' },
  },
});

export const themeNames = Object.freeze(Object.keys(themeTable));

export function themeStyle(theme) {
  const { palette } = themeTable[theme];
  return {
    '--yellow': palette.main,
    '--stone-sage': palette.second,
    '--stone-slate': palette.deep,
    '--live': palette.hot,
  };
}
