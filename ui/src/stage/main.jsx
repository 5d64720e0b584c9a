import { render } from 'preact';
import { StagePage } from './StagePage.jsx';
import './stage.css';

render(<StagePage />, document.getElementById('root'));
