import { render } from 'preact';
import { ControlPage } from './ControlPage.jsx';
import './control.css';

render(<ControlPage />, document.getElementById('root'));
