import './themes.css';
export const hello = () => 'x';
